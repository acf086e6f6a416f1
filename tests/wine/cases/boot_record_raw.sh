#!/usr/bin/env bash
# The boot record written through the real Win32 layer onto a disk image:
# a FAT volume made by mkfs.fat inside a disk made by sfdisk, with the boot
# tests' stand-in loader copied in by mcopy, is mapped as the raw device of
# drive R: (dosdevices "r::" links to the volume's bytes). boot_probe.exe
# scans the volumes and runs WriteVolumeBootRecord on R:'s row, whose volume
# GUID Wine makes up. fsck.fat must accept the volume, its first sector must
# be our record with the volume's own parameters, and the disk, under our
# MBR, must boot in qemu to the loader.
set -u
: "${TW_BUILD:?}" "${TW_WINE:?}" "${TW_SOURCE:?}" "${WINEPREFIX:?}"

exe=$(find "$TW_BUILD" -name boot_probe.exe -type f -print -quit 2>/dev/null)
if [ -z "$exe" ]; then
  echo "FAIL: boot_probe.exe is not in $TW_BUILD (the windows build makes it)"
  exit 1
fi
for tool in mkfs.fat fsck.fat sfdisk mcopy nasm qemu-system-x86_64; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ] && [ ! -x "/sbin/$tool" ]; then
    echo "FAIL: $tool is not installed (scripts/setup-deps installs it)"
    exit 1
  fi
done
export PATH="$PATH:/usr/sbin:/sbin"
work=$(mktemp -d)
raw="$WINEPREFIX/dosdevices/r::"
dir="$WINEPREFIX/dosdevices/r:"
cleanup() {
  rm -f "$raw" "$dir"
  # The cases after this one see the prefix's own drives again.
  [ -n "${wineserver:-}" ] && restart_server
  rm -rf "$work"
}
trap cleanup EXIT
if [ -e "$raw" ] || [ -e "$dir" ]; then
  echo "drive R: is taken in the prefix"
  exit 1
fi
mkdir "$work/root"
# The disk and the volume (partition 2 at sector 40960, as in the boot
# tests' FAT32 case), the loader inside it.
python3 - "$TW_SOURCE" "$work" <<'PY' || exit 1
import os, subprocess, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "unit", "boot"))
import boot_vm
work = sys.argv[2]
MIB = boot_vm.MIB
for name in ("loader", "chain"):
    subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(work, name + ".bin"),
                    os.path.join(sys.argv[1], "tests", "unit", "boot", name + ".asm")], check=True)
start, size = 40960, 64 * MIB
boot_vm.make_disk(os.path.join(work, "disk.img"), 128 * MIB, 2, start, size // 512, "c")
with open(os.path.join(work, "loader.bin"), "rb") as f:
    loader = boot_vm.make_loader(f.read(), "NTLDR", start, b"MSDOS5.0")
with open(os.path.join(work, "NTLDR"), "wb") as f:
    f.write(loader)
vol = os.path.join(work, "volume.img")
boot_vm.format_fat(vol, "fat32", size, start)
boot_vm.place_loader_fat(vol, os.path.join(work, "NTLDR"), "NTLDR", True, work)
PY
vol="$work/volume.img"
before=$(dd if="$vol" bs=512 count=1 status=none | od -An -tx1 -v | tr -d ' \n')
ln -s "$vol" "$raw"
ln -s "$work/root" "$dir"
# Wine's mount manager takes the prefix's drives as it starts: after the
# server ends, the next program's lists R: among the volumes (with a volume
# GUID of Wine's making, whose path opens a device that gives no sectors).
wineserver=wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64
restart_server() { "$wineserver" -k >/dev/null 2>&1; }
restart_server

out=$(timeout 120 "$TW_WINE" "$exe" record R: NTLDR 2>&1 | tr -d '\r')
code=$?
echo "$out" | grep -v '^[0-9a-f]*:\(fixme\|err\|warn\)' | head -40
fail=0
[ $code -eq 0 ] || { echo "FAIL: boot_probe exited $code"; fail=1; }
grep -qx "WriteVolumeBootRecord=0" <<<"$out" || { echo "FAIL: expected WriteVolumeBootRecord=0"; fail=1; }

if ! fsck.fat -n "$vol" >"$work/fsck.txt" 2>&1; then
  echo "FAIL: fsck.fat refuses the volume after the boot record:"; cat "$work/fsck.txt"; fail=1
fi
python3 - "$TW_SOURCE" "$work" "$before" <<'PY' || fail=1
import os, sys
work, before = sys.argv[2], bytes.fromhex(sys.argv[3])
with open(os.path.join(work, "volume.img"), "rb") as f:
    after = f.read(13 * 512)
ok = True
def expect(what, good):
    global ok
    if not good:
        print("FAIL: " + what)
        ok = False
expect("OEM name MSDOS5.0 at 3", after[3:11] == b"MSDOS5.0")
expect("the volume's own parameters (bytes 11-89) kept", after[11:90] == before[11:90])
expect("NTLDR named at 0x170", after[0x170:0x17B] == b"NTLDR      ")
expect("hidden sectors 40960", int.from_bytes(after[0x1C:0x20], "little") == 40960)
expect("the backup at sectors 6-8", after[6 * 512:9 * 512] == after[:3 * 512])
sys.exit(0 if ok else 1)
PY

# The volume into the disk under our MBR, booted.
python3 - "$TW_SOURCE" "$work" "$TW_BUILD" <<'PY' || fail=1
import glob, os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "unit", "boot"))
import boot_vm
work = sys.argv[2]
disk = os.path.join(work, "disk.img")
boot_vm.copy_into(disk, os.path.join(work, "volume.img"), 40960)
images = glob.glob(os.path.join(sys.argv[3], "**", "images", "mbr.bin"), recursive=True)
if not images:
    print("FAIL: the build's mbr.bin is not in " + sys.argv[3])
    sys.exit(1)
boot_vm.install_mbr(disk, os.path.dirname(images[0]))
rc, line = boot_vm.boot(disk, work)
print("serial: %s, exit %s" % (line, rc))
sys.exit(0 if rc == 33 and line == "TWLOADER NTLDR    dl=80 PASS" else 1)
PY
exit $fail
