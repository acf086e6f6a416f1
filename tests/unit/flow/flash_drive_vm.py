#!/usr/bin/env python3
"""Boots a flash drive that the Boot Flash Drive tool made by itself: the
tool (flash_make) initialises the simulated machine's USB drive through the
diskpart stand-in, writes the boot record and the boot menu; the files it
wrote (the volume's folder) are put into the image's file system by mtools
or ntfscp; sfdisk, fsck.fat or ntfsinfo and hivexsh read the drive; qemu
boots it. Passes when the drive's MBR and boot record hand over to the
boot manager file the tool placed, whose text then arrives whole on COM1.

usage: flash_drive_vm.py <flash_make> <work dir> <case>
       flash_drive_vm.py --cases
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
import boot_file_vm  # noqa: E402
import boot_vm  # noqa: E402

# case: drive size in MiB, the file system the tool must choose (below
# 32768 sectors FAT, else NTFS).
CASES = {
    "flash-tool-fat": (15, "fat"),
    "flash-tool-ntfs": (48, "ntfs"),
}


def hivexsh(hive, commands, work):
    script = os.path.join(work, "hivexsh.txt")
    with open(script, "w") as f:
        f.write(commands)
    # An object without the element asked for makes hivexsh end with 1.
    return subprocess.run(["hivexsh", "-f", script, hive], capture_output=True, text=True).stdout


def fail(case, text):
    print("%s: %s" % (case, text))
    return 1


def loaders_naming(bcd, edition, work):
    """The store's objects whose description names the edition."""
    objects = hivexsh(bcd, "cd \\Objects\nls\n", work)
    described = []
    for o in objects.split():
        if not o.startswith("{"):
            continue
        out = hivexsh(bcd, "cd \\Objects\\%s\\Elements\\12000004\nlsval\n" % o, work)
        if edition in out:
            described.append(o)
    return described


def fill_and_boot(disk, root, names, start, sectors, fs, work):
    """The volume's files into its file system, as the disk would hold them,
    then the disk booted: None when the boot manager file's text arrives
    whole on COM1, else what went wrong."""
    vol = os.path.join(work, "volume.img")
    boot_vm.run("dd", "if=" + disk, "of=" + vol, "bs=512", "skip=%d" % start, "count=%d" % sectors, "status=none")
    if fs == "fat":
        boot_vm.run("mcopy", "-s", "-o", "-i", vol, *[os.path.join(root, n) for n in names], "::/")
        check = subprocess.run(["fsck.fat", "-n", vol], capture_output=True, text=True)
    else:
        boot_vm.run("ntfscp", "-q", vol, os.path.join(root, "bootmgr"), "bootmgr")
        check = subprocess.run(["ntfsinfo", "-m", vol], capture_output=True, text=True)
    if check.returncode != 0:
        return "the file system is refused:\n%s%s" % (check.stdout, check.stderr)
    boot_vm.run("dd", "if=" + vol, "of=" + disk, "bs=512", "seek=%d" % start, "conv=notrunc", "status=none")
    os.remove(vol)

    with open(os.path.join(root, "bootmgr"), "rb") as f:
        expected = boot_file_vm.file_text(f.read())
    serial, registers, rows, failure = boot_file_vm.boot(disk, work, boot_file_vm.LAST_LINE + "\r\n")
    if failure:
        return failure
    if serial != expected:
        return "COM1 shows\n%s\nexpected\n%s" % (serial, expected)
    return None


def boot_manager_lines(root):
    with open(os.path.join(root, "bootmgr"), "rb") as f:
        return len(boot_file_vm.file_text(f.read()).split("\r\n")) - 1


def main():
    if sys.argv[1:] == ["--cases"]:
        print(";".join(CASES))
        return 0
    flash_make, work, case = sys.argv[1:4]
    work = os.path.join(work, case)
    os.makedirs(work, exist_ok=True)
    mib, fs = CASES[case]
    disk = os.path.join(work, "disk.img")
    made = subprocess.run([flash_make, os.path.join(work, "machine"), disk, str(mib)], capture_output=True, text=True)
    if made.returncode != 0:
        return fail(case, "flash_make failed (%d):\n%s%s" % (made.returncode, made.stdout, made.stderr))
    root = [l for l in made.stdout.splitlines() if l.startswith("root=")][-1][5:]

    (part,) = boot_vm.sfdisk_partitions(disk)
    want_type = {"fat": ("6", "e", "1", "4"), "ntfs": ("7",)}[fs]
    if not part.get("bootable") or part["type"] not in want_type:
        return fail(case, "the drive's table: %s" % part)
    start, sectors = part["start"], part["size"]

    names = sorted(os.listdir(root))
    if "bootmgr" not in names or not os.path.isfile(os.path.join(root, "Boot", "BCD")):
        return fail(case, "the tool left %s in F:" % names)
    # The loader the tool made: its description names the chosen Windows.
    described = loaders_naming(os.path.join(root, "Boot", "BCD"), "Windows 10", work)
    if len(described) != 1:
        return fail(case, "loaders for Windows 10 in the store: %s" % described)

    failure = fill_and_boot(disk, root, names, start, sectors, fs, work)
    if failure:
        return fail(case, failure)
    print("%s: %s from sector %d, %d lines of the boot manager file on COM1" % (
        case, fs, start, boot_manager_lines(root)))
    os.remove(disk)
    return 0


if __name__ == "__main__":
    sys.exit(main())
