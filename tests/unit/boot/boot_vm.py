#!/usr/bin/env python3
"""Boots one disk made with the real partitioning and formatting tools in a
virtual machine: our MBR, our boot record on the volume, a stand-in loader
placed by the file system's own tools. Passes when the loader reports that it
was started as its boot record promises (the line on COM1 and the exit code
of the isa-debug-exit port).

The MBR, the boot record and the boot-sector files are written by the
program's own operations (WriteTargetMbr, WriteVolumeBootRecord,
WriteBootSectorFiles; BuildFlashDriveMbr for a flash drive) through
boot_write, a host program that runs them on a simulated machine whose disk 0
is the image. A target whose root holds io.sys, or the recovery console's
CMDCONS folder, gets BOOTSECT.DOS or CMDCONS\\BOOTSECT.DAT from the program;
those boot as the NT loader starts them: chain.bin, in the MBR's place, reads
the file's bytes (put at the disk's sectors 1-16) to 0:7C00 and jumps there,
the volume's sectors staying as the program wrote them.

usage: boot_vm.py <images dir> <loader.bin> <boot_write> <work dir> <case>
       boot_vm.py --cases
"""
import json
import os
import random
import re
import struct
import subprocess
import sys
import time

MIB = 1024 * 1024
SECTOR = 512

# case: file system, boot image, loader name, partition slot (1-4), first
# sector, volume size, disk size, fragmented loader copy.
CASES = {
    "fat16-ntldr-first": ("fat16", "fat16_ntldr", "NTLDR", 1, 2048, 32 * MIB, 64 * MIB, True),
    "fat12-ntldr-first": ("fat12", "fat16_ntldr", "NTLDR", 1, 63, 4 * MIB, 16 * MIB, True),
    "fat16-bootmgr-second": ("fat16", "fat16_bootmgr", "BOOTMGR", 2, 40960, 32 * MIB, 96 * MIB, True),
    "fat32-ntldr-second": ("fat32", "fat32_ntldr", "NTLDR", 2, 40960, 64 * MIB, 128 * MIB, True),
    "fat32-bootmgr-beyond-8g": ("fat32", "fat32_bootmgr", "BOOTMGR", 2, 17_000_000, 64 * MIB, 9 * 1024 * MIB, False),
    # DOS generation (BOOTSECT.DOS of a Windows XP target whose root holds
    # io.sys): a large IO.SYS of which the part below 0:7900 is loaded, and a
    # small one loaded whole; on FAT32 the file's sector goes on with the
    # volume's sector 2 of the NT loader's record.
    "fat16-dos-iosys-large": ("fat16", "fat16_dos", "IO.SYS", 1, 2048, 32 * MIB, 64 * MIB, True),
    "fat12-dos-iosys-small": ("fat12", "fat16_dos", "IO.SYS", 2, 40960, 4 * MIB, 64 * MIB, True),
    "fat32-dos-iosys-second": ("fat32", "fat32_dos", "IO.SYS", 2, 40960, 64 * MIB, 128 * MIB, True),
    "fat32-dos-first": ("fat32", "fat32_dos", "IO.SYS", 1, 2048, 64 * MIB, 96 * MIB, True),
    "ntfs-bootmgr-first": ("ntfs", "ntfs_bootmgr", "BOOTMGR", 1, 2048, 64 * MIB, 96 * MIB, True),
    "ntfs-ntldr-second": ("ntfs", "ntfs_ntldr", "NTLDR", 2, 40960, 64 * MIB, 128 * MIB, True),
    "ntfs-bootmgr-beyond-8g": ("ntfs", "ntfs_bootmgr", "BOOTMGR", 2, 17_000_000, 64 * MIB, 9 * 1024 * MIB, False),
    # Root folders whose index spills into index blocks, with clusters smaller
    # than an index block (VCNs count clusters) and larger (VCNs count 512
    # bytes).
    "ntfs-ntldr-large-folder": ("ntfs", "ntfs_ntldr", "NTLDR", 1, 2048, 64 * MIB, 96 * MIB, True),
    "ntfs-bootmgr-large-folder-64k": ("ntfs", "ntfs_bootmgr", "BOOTMGR", 2, 40960, 128 * MIB, 192 * MIB, False),
    "ntfs-cmldr-patched": ("ntfs", "ntfs_ntldr", "CMLDR", 3, 83968, 64 * MIB, 128 * MIB, True),
    # The MBR, and for FAT32 and NTFS the boot record too, made to believe
    # that the drive lacks packet reads (see without_packet_reads): they read
    # by cylinder, head and sector with the BIOS geometry.
    "fat16-ntldr-mbr-chs": ("fat16", "fat16_ntldr", "NTLDR", 2, 40960, 32 * MIB, 96 * MIB, True),
    "fat32-ntldr-chs": ("fat32", "fat32_ntldr", "NTLDR", 2, 40960, 64 * MIB, 128 * MIB, True),
    "ntfs-bootmgr-chs": ("ntfs", "ntfs_bootmgr", "BOOTMGR", 1, 2048, 64 * MIB, 96 * MIB, True),
}
# The cases above: whether the boot record reads by CHS too. (The FAT12/16
# record reads by the geometry in its parameter block, which mkfs.fat sets to
# what it chose for the volume, not what the BIOS uses for the disk.)
MBR_CHS = {"fat16-ntldr-mbr-chs": False, "fat32-ntldr-chs": True, "ntfs-bootmgr-chs": True}

# NTFS cases: bytes per cluster, files besides the loader in the root folder
# (200 make an index of three levels: root, an inner index block, leaves),
# the name the loader is copied as (the record looks it up without regard to
# case), pieces the loader is copied in when fragmented (48 pieces make a run
# list that crosses the first 512 bytes of the file record, where the record's
# fix-up belongs).
NTFS_CASES = {
    "ntfs-bootmgr-first": (4096, 0, "bootmgr", 4),
    "ntfs-ntldr-second": (4096, 0, "NTLDR", 48),
    "ntfs-bootmgr-beyond-8g": (4096, 0, "BOOTMGR", 0),
    "ntfs-ntldr-large-folder": (512, 200, "ntldr", 4),
    "ntfs-bootmgr-large-folder-64k": (65536, 200, "BOOTMGR", 0),
    "ntfs-cmldr-patched": (4096, 20, "cmldr", 4),
    "ntfs-bootmgr-chs": (4096, 0, "BOOTMGR", 4),
}

# Flash drives: the table comes from BuildFlashDriveMbr (one partition over
# the drive's cylinders of 255 x 63 sectors, from sector 128); file system,
# loader, drive size, the partition type the program must choose.
CYLINDER = 255 * 63 * SECTOR
FLASH_CASES = {
    "flash-fat16-ntldr-small": ("fat16", "NTLDR", 2 * CYLINDER + MIB, "6"),
    "flash-fat32-bootmgr": ("fat32", "BOOTMGR", 8 * CYLINDER + MIB, "7"),
}

# MBR cases that must stop with a message: what to do to the table after
# sfdisk made it (two partitions, the second active, nothing on them), and
# the text the screen shows.
MBR_MESSAGE_CASES = {
    "mbr-two-active": ("second active too", "Bad partition table"),
    "mbr-odd-indicator": ("indicator 0x7F", "Bad partition table"),
    "mbr-no-active": ("none active", "No active partition"),
    "mbr-no-system": ("as made", "No system on the active partition"),
    "mbr-unreadable": ("entry past the disk's end", "Disk read error"),
    # Without packet reads a partition beyond cylinder 1023 cannot be read.
    "mbr-chs-beyond-reach": ("no packet reads, partition at 8.7 GB", "Disk read error"),
}


def without_packet_reads(disk, sector=0):
    """Makes the code in the disk's sector (the MBR, or a volume's first)
    believe its drive has no INT 13h extensions: the function number of its
    check (AH=41h) becomes one no BIOS has (7Fh), which fails with the carry
    set, as the check does on a BIOS without them."""
    with open(disk, "r+b") as f:
        f.seek(sector * SECTOR)
        code = bytearray(f.read(SECTOR))
        probe = bytes([0xB4, 0x41, 0xBB, 0xAA, 0x55])  # mov ah, 41h; mov bx, 55AAh
        if code.count(probe) != 1:
            raise AssertionError("the extension check of sector %d is not found once" % sector)
        code[code.index(probe) + 1] = 0x7F
        f.seek(sector * SECTOR)
        f.write(code)

# IO.SYS stand-ins: file size and the bytes its boot record loads (all of a
# small file; of a large one, 0070:0000 up to 0:7900).
DOS_LOADED_MAX = 0x7900 - 0x700
DOS_SIZES = {
    "fat16-dos-iosys-large": 120 * 1024,
    "fat12-dos-iosys-small": 20 * 1024,
    "fat32-dos-iosys-second": 120 * 1024,
    "fat32-dos-first": 120 * 1024,
}

# Loaders started through a boot-sector file, and the record the program
# writes at the volume's sector 0 by the file's image.
CHAINED = ("IO.SYS", "CMLDR")
RECORD_UNDER = {"fat16_dos": "fat16_ntldr", "fat32_dos": "fat32_ntldr", "ntfs_ntldr": "ntfs_ntldr"}

BPB_LEN = {"fat12": 51, "fat16": 51, "fat32": 79, "ntfs": 73}
OEM = {"fat12": b"MSDOS5.0", "fat16": b"MSDOS5.0", "fat32": b"MSDOS5.0", "ntfs": b"NTFS    "}
DOS_OEM = b"MSWIN4.1"
LOADER_SIZE = 300 * 1024


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


def make_loader(template, name, hidden, oem, size=LOADER_SIZE, summed=LOADER_SIZE):
    """The stand-in loader padded with filler to `size`; the last dword of the
    first `summed` bytes makes their sum of dwords zero."""
    data = bytearray(template)
    data += bytes(random.Random(name).getrandbits(8) for _ in range(size - len(data)))
    struct.pack_into("<II8s8s", data, 4, summed, hidden, oem, name.encode().ljust(8))
    data[summed - 4:summed] = b"\0\0\0\0"
    total = sum(struct.unpack("<%dI" % (summed // 4), data[:summed])) & 0xFFFFFFFF
    data[summed - 4:summed] = struct.pack("<I", (-total) & 0xFFFFFFFF)
    return bytes(data)


def name83(name):
    base, _, ext = name.partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode()


def make_disk(path, size, slot, start, sectors, fs_type):
    with open(path, "wb") as f:
        f.truncate(size)
    lines = ["label: dos", "unit: sectors"]
    for n in range(1, slot):
        # Earlier entries: small partitions of another kind, never active.
        lines.append("start=%d, size=%d, type=83" % (2048 * n, 2048))
    lines.append("start=%d, size=%d, type=%s, bootable" % (start, sectors, fs_type))
    run("sfdisk", "-q", path, input="\n".join(lines) + "\n")


def format_fat(vol, fs, size, hidden):
    with open(vol, "wb") as f:
        f.truncate(size)
    bits = {"fat12": "12", "fat16": "16", "fat32": "32"}[fs]
    per_cluster = {"fat12": "4", "fat16": "2", "fat32": "1"}[fs]
    run("mkfs.fat", "-F", bits, "-s", per_cluster, "-S", "512", "-h", str(hidden), "-n", "TWBOOT", vol)


def place_loader_fat(vol, loader_path, name, fragmented, work):
    """Some files before the loader (its entry is not the first and, with
    one-sector clusters, the root folder of FAT32 spans clusters); with
    `fragmented`, every second of them is deleted before the loader is copied,
    so that it fills the holes."""
    fillers = []
    for n in range(40):
        p = os.path.join(work, "F%02d.DAT" % n)
        with open(p, "wb") as f:
            f.write(bytes([n]) * 4096)
        fillers.append(p)
    run("mcopy", "-i", vol, *fillers, "::/")
    if fragmented:
        run("mdel", "-i", vol, *["::/F%02d.DAT" % n for n in range(0, 40, 2)])
        forget_next_free(vol)
    run("mcopy", "-i", vol, loader_path, "::/" + name)


def forget_next_free(vol):
    """FAT32 keeps a next-free hint in its FSInfo sector; "unknown" makes
    mtools look for free clusters from the start, where the holes are."""
    with open(vol, "r+b") as f:
        boot = f.read(512)
        if struct.unpack_from("<H", boot, 0x16)[0] != 0:
            return
        info = struct.unpack_from("<H", boot, 0x30)[0]
        f.seek(info * 512 + 488)
        f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))


def format_ntfs(vol, size, hidden, cluster):
    with open(vol, "wb") as f:
        f.truncate(size)
    run("mkntfs", "-q", "-F", "-f", "-s", "512", "-c", str(cluster), "-p", str(hidden),
        "-H", "255", "-S", "63", "-L", "TWBOOT", vol)


def place_loader_ntfs(vol, loader_path, name, pieces, files, work):
    """`files` small files, half named before the loader and half after, so
    that the loader's entry lies inside the index tree. With `pieces` the
    loader grows in that many steps while other files are copied in between,
    so that ntfscp gives it as many runs."""
    small = os.path.join(work, "small.dat")
    with open(small, "wb") as f:
        f.write(b"x" * 100)
    for n in range(files):
        run("ntfscp", "-q", vol, small, ("A%03d.DAT" if n % 2 else "Z%03d.DAT") % n)
    if pieces:
        with open(loader_path, "rb") as f:
            data = f.read()
        part = os.path.join(work, "part.bin")
        for step in range(1, pieces):
            with open(part, "wb") as f:
                f.write(data[:step * 4096])
            run("ntfscp", "-q", vol, part, name)
            # A filler that takes clusters, not a resident one.
            with open(part, "wb") as f:
                f.write(bytes([step]) * 4096)
            run("ntfscp", "-q", vol, part, "GAP%dB.DAT" % step)
    run("ntfscp", "-q", vol, loader_path, name)


def ntfs_runs(vol, name):
    """Runs of the loader's data and the levels of the root folder's index."""
    info = run("ntfsinfo", "-v", "-F", name, vol).stdout
    runs = [l for l in info.splitlines() if l.startswith("Total runs:")]
    root = run("ntfsinfo", "-v", "-i", "5", vol).stdout
    # Nodes with sub-nodes: the root and inner index blocks.
    inner = len(re.findall(r"Index header flags:\s+0x01", root))
    return (int(runs[-1].split()[2]) if runs else 1), 1 + inner


def fat_chain_runs(vol, name83):
    """Number of contiguous runs in the loader's cluster chain (to prove that
    the fragmented case is fragmented)."""
    with open(vol, "rb") as f:
        boot = f.read(512)
        bps, spc, reserved, fats, root_entries, _, _, fat16_size = struct.unpack_from("<HBHBHHBH", boot, 11)
        fat32 = fat16_size == 0
        fat_size = struct.unpack_from("<I", boot, 0x24)[0] if fat32 else fat16_size
        fat12 = not fat32 and boot[0x36:0x3B] == b"FAT12"
        f.seek(reserved * 512)
        fat = f.read(fat_size * 512)
        root_sectors = (root_entries * 32 + 511) // 512
        data = reserved + fats * fat_size + root_sectors

        def entry(c):
            if fat32:
                return struct.unpack_from("<I", fat, c * 4)[0] & 0x0FFFFFFF
            if fat12:
                v = struct.unpack_from("<H", fat, c + c // 2)[0]
                return (v >> 4 if c & 1 else v & 0xFFF) | (0xF000 if (v >> 4 if c & 1 else v & 0xFFF) >= 0xFF8 else 0)
            return struct.unpack_from("<H", fat, c * 2)[0]

        def read_cluster(c):
            f.seek((data + (c - 2) * spc) * 512)
            return f.read(spc * 512)

        if fat32:
            root, c = b"", struct.unpack_from("<I", boot, 0x2C)[0]
            while c < 0x0FFFFFF8:
                root += read_cluster(c)
                c = entry(c)
        else:
            f.seek((reserved + fats * fat_size) * 512)
            root = f.read(root_sectors * 512)
        end = 0x0FFFFFF8 if fat32 else 0xFFF8
        for at in range(0, len(root), 32):
            if root[at:at + 11] == name83:
                c = struct.unpack_from("<H", root, at + 0x1A)[0] | (struct.unpack_from("<H", root, at + 0x14)[0] << 16 if fat32 else 0)
                runs, prev = 0, None
                while c < end:
                    if prev is None or c != prev + 1:
                        runs += 1
                    prev, c = c, entry(c)
                return runs
    raise AssertionError("loader not in the root folder")


def install_boot_record(vol, fs, image_dir, image_name, ntfs_name=None):
    with open(os.path.join(image_dir, image_name + ".bin"), "rb") as f:
        image = bytearray(f.read())
    if ntfs_name:
        text = ntfs_name.encode("utf-16-le")
        image[0x200:0x202 + len(text)] = struct.pack("<H", len(ntfs_name)) + text
    with open(vol, "r+b") as f:
        first = f.read(512)
        n = BPB_LEN[fs]
        image[11:11 + n] = first[11:11 + n]
        f.seek(0)
        f.write(image)
        if fs == "ntfs":
            # The backup boot sector (the volume's last sector, at the sector
            # count of the BPB) is the first sector again: ntfsfix compares.
            f.seek(struct.unpack_from("<Q", first, 0x28)[0] * 512)
            f.write(image[:512])
        if fs == "fat32" and struct.unpack_from("<H", first, 0x0E)[0] >= 12:
            f.seek(6 * 512)
            f.write(image)
            with open(os.path.join(image_dir, "fat32_next.bin"), "rb") as g:
                f.seek(12 * 512)
                f.write(g.read())


def install_mbr(disk, image_dir):
    with open(os.path.join(image_dir, "mbr.bin"), "rb") as f:
        code = f.read(440)
    with open(disk, "r+b") as f:
        f.write(code)


def program_writes(boot_write, work, disk, start, sectors, fs, name, flash=False):
    """WriteTargetMbr, WriteVolumeBootRecord and WriteBootSectorFiles on the
    volume at start; name is the loader the boot ends at (IO.SYS and CMLDR
    make the target one that chains them)."""
    fs_name = {"fat32": "FAT32", "fat12": "FAT", "fat16": "FAT", "ntfs": "NTFS"}.get(fs, "")
    args = [boot_write, os.path.join(work, "machine"), disk, "record", str(start), str(sectors), fs_name, name]
    if flash:
        args.append("flash")
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError("boot_write failed (%d):\n%s%s" % (out.returncode, out.stdout, out.stderr))
    return out.stdout


def check_ntfs_volume(disk, start, sectors, work):
    """ntfsfix and ntfsinfo accept the volume as the record left it (its
    backup boot sector included), and its hidden sectors agree with the
    partition's start."""
    vol = os.path.join(work, "written.img")
    run("dd", "if=" + disk, "of=" + vol, "bs=512", "skip=%d" % start, "count=%d" % sectors, "status=none")
    try:
        for check in (["ntfsfix", "-n", vol], ["ntfsinfo", "-m", vol]):
            done = subprocess.run(check, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError("%s refuses the volume after the boot record:\n%s%s"
                                     % (check[0], done.stdout, done.stderr))
    finally:
        os.remove(vol)
    hidden = struct.unpack_from("<I", read_sector(disk, start), 0x1C)[0]
    if hidden != start:
        raise AssertionError("hidden sectors %d, sfdisk says the volume starts at %d" % (hidden, start))


def sfdisk_partitions(disk):
    return json.loads(run("sfdisk", "-J", disk).stdout)["partitiontable"]["partitions"]


def check_volume(disk, start, sectors, work):
    """fsck.fat accepts the volume as the program left it, and its hidden
    sectors agree with the partition's start as sfdisk reads the table."""
    vol = os.path.join(work, "written.img")
    run("dd", "if=" + disk, "of=" + vol, "bs=512", "skip=%d" % start, "count=%d" % sectors, "status=none")
    check = subprocess.run(["fsck.fat", "-n", vol], capture_output=True, text=True)
    os.remove(vol)
    if check.returncode != 0:
        raise AssertionError("fsck.fat refuses the volume after the boot record:\n" + check.stdout + check.stderr)
    with open(disk, "rb") as f:
        f.seek(start * SECTOR + 0x1C)
        hidden = struct.unpack("<I", f.read(4))[0]
    starts = [p["start"] for p in sfdisk_partitions(disk)]
    if hidden not in starts or hidden != start:
        raise AssertionError("hidden sectors %d, sfdisk starts %s" % (hidden, starts))


def copy_into(disk, vol, start):
    with open(vol, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(start * SECTOR)
        while True:
            block = src.read(4 * MIB)
            if not block:
                break
            if block.count(0) == len(block):
                dst.seek(len(block), 1)  # keep the disk sparse
            else:
                dst.write(block)


def boot(disk, work):
    serial = os.path.join(work, "serial.txt")
    if os.path.exists(serial):
        os.remove(serial)
    try:
        rc = subprocess.run(
            ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "32", "-display", "none",
             "-monitor", "none", "-serial", "file:" + serial, "-no-reboot",
             "-drive", "file=%s,format=raw,if=ide,index=0" % disk,
             "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"],
            timeout=30, capture_output=True).returncode
    except subprocess.TimeoutExpired:
        rc = None
    text = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    return rc, text.strip()


def screen_text(disk, work):
    """What the machine shows after a few seconds (the VGA text page)."""
    dump = os.path.join(work, "screen.bin")
    if os.path.exists(dump):
        os.remove(dump)
    commands = 'pmemsave 0xb8000 4000 "%s"\nquit\n' % dump
    proc = subprocess.Popen(
        ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "32", "-display", "none",
         "-monitor", "stdio", "-serial", "none", "-no-reboot",
         "-drive", "file=%s,format=raw,if=ide,index=0" % disk],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(4)
    proc.communicate(commands.encode(), timeout=30)
    with open(dump, "rb") as f:
        return f.read()[0::2].decode("latin-1")


def mbr_message_case(case, boot_write, work):
    change, expected = MBR_MESSAGE_CASES[case]
    disk = os.path.join(work, "disk.img")
    start = 17_000_000 if "beyond-reach" in case else 40960
    make_disk(disk, 9 * 1024 * MIB if "beyond-reach" in case else 64 * MIB, 2, start, 20480, "6")
    # The second partition is the target (nothing on it: its record is not written).
    program_writes(boot_write, work, disk, start, 20480, "", "NTLDR")
    if "beyond-reach" in case:
        # A record there, which packet reads would reach.
        with open(disk, "r+b") as f:
            f.seek(start * SECTOR + 510)
            f.write(b"\x55\xAA")
        without_packet_reads(disk)
    with open(disk, "r+b") as f:
        sector = bytearray(f.read(512))
        first, second = 446, 462
        if change == "second active too":
            sector[first] = 0x80
        elif change == "indicator 0x7F":
            sector[first] = 0x7F
        elif change == "none active":
            sector[second] = 0
        elif change == "entry past the disk's end":
            struct.pack_into("<I", sector, second + 8, 0x7FFFFFF0)
        f.seek(0)
        f.write(sector)
    text = screen_text(disk, work)
    found = expected in text
    print("%s: %s: screen %s '%s'" % (case, change, "shows" if found else "lacks", expected))
    if not found:
        print(" ".join(text.split()))
    os.remove(disk)
    return 0 if found else 1


def main():
    if sys.argv[1:] == ["--cases"]:
        print(";".join(list(CASES) + list(FLASH_CASES) + list(MBR_MESSAGE_CASES)))
        return 0
    image_dir, loader_bin, boot_write, work, case = sys.argv[1:6]
    work = os.path.join(work, case)
    os.makedirs(work, exist_ok=True)
    if case in MBR_MESSAGE_CASES:
        return mbr_message_case(case, boot_write, work)
    if case in FLASH_CASES:
        return flash_case(case, loader_bin, boot_write, work)
    fs, image, name, slot, start, vol_size, disk_size, fragmented = CASES[case]
    disk, vol = os.path.join(work, "disk.img"), os.path.join(work, "volume.img")
    sectors = vol_size // SECTOR

    make_disk(disk, disk_size, slot, start, sectors, {"fat12": "1", "fat16": "6", "fat32": "c", "ntfs": "7"}[fs])
    if case in DOS_SIZES:
        size = DOS_SIZES[case]
        with open(os.path.join(os.path.dirname(loader_bin), "loader_dos.bin"), "rb") as f:
            loader = make_loader(f.read(), name, start, DOS_OEM, size, min(size, DOS_LOADED_MAX))
    else:
        with open(loader_bin, "rb") as f:
            loader = make_loader(f.read(), name, start, OEM[fs])
    loader_path = os.path.join(work, "loader.bin")
    with open(loader_path, "wb") as f:
        f.write(loader)

    if fs == "ntfs":
        cluster, files, copied_as, pieces = NTFS_CASES[case]
        format_ntfs(vol, vol_size, start, cluster)
        place_loader_ntfs(vol, loader_path, copied_as, pieces, files, work)
        runs, levels = ntfs_runs(vol, copied_as)
        if files >= 200 and levels < 3:
            raise AssertionError("the root index has %d levels, not 3" % levels)
    else:
        format_fat(vol, fs, vol_size, start)
        place_loader_fat(vol, loader_path, name, fragmented, work)
        runs = fat_chain_runs(vol, name83(name))
    if fragmented and runs < 2:
        raise AssertionError("the loader copy is not fragmented (%d run)" % runs)
    copy_into(disk, vol, start)
    os.remove(vol)
    # The boot flag goes to the target's entry: the earlier ones are cleared.
    clear_boot_flags(disk)
    written_by = program_writes(boot_write, work, disk, start, sectors, fs, name)
    print(written_by.strip())
    if fs != "ntfs":
        check_volume(disk, start, sectors, work)
    else:
        check_ntfs_volume(disk, start, sectors, work)
    # Our record, but for the volume's own parameter block.
    chained = name in CHAINED
    expect_record(disk, start, image_dir, RECORD_UNDER[image] if chained else image, fs)
    if chained:
        boot_file = chain_boot_file(disk, os.path.dirname(loader_bin), written_by,
                                    "CMDCONS\\BOOTSECT.DAT" if fs == "ntfs" else "BOOTSECT.DOS")
        expect_record(boot_file, 0, image_dir, image, fs, patched=name if fs == "ntfs" else None)
        if boot_file[11:11 + BPB_LEN[fs]] != read_sector(disk, start)[11:11 + BPB_LEN[fs]]:
            raise AssertionError("the boot-sector file lacks the volume's parameter block")
        if fs == "fat32" and read_sector(disk, start + 6) != boot_file[:SECTOR]:
            # The backup at sectors 6-8 is the DOS record too.
            raise AssertionError("sector 6 of the volume is not the DOS record of BOOTSECT.DOS")
    if case in MBR_CHS:
        without_packet_reads(disk)
        if MBR_CHS[case]:
            without_packet_reads(disk, start)
    return boot_and_check(case, disk, work, name, "%s fragments" % runs)


def expect_record(where, start, image_dir, image, fs, patched=None):
    """The first sector (of the volume at start on the disk `where`, or of
    the bytes `where`) is our image with the volume's parameter block; with
    `patched`, the sector after it holds that name."""
    if isinstance(where, bytes):
        written, second = where[:SECTOR], where[SECTOR:2 * SECTOR]
    else:
        written, second = read_sector(where, start), read_sector(where, start + 1)
    ours, kept = read_image(image_dir, image), 11 + BPB_LEN[fs]
    if written[:11] != ours[:11] or written[kept:] != ours[kept:SECTOR]:
        raise AssertionError("the first sector is not our record %s" % image)
    if patched:
        text = patched.encode("utf-16-le")
        if second[:2 + len(text)] != struct.pack("<H", len(patched)) + text:
            raise AssertionError("the record does not name %s at 0x200" % patched)


def chain_boot_file(disk, test_dir, written_by, name):
    """The boot-sector file the program wrote at the disk's sectors 1-16 and
    chain.bin's code in the MBR, to start it as the NT loader does."""
    paths = dict(l.split("=", 1) for l in written_by.splitlines() if "=" in l and l.split("=", 1)[0] == name)
    if name not in paths:
        raise AssertionError("the program wrote no %s:\n%s" % (name, written_by))
    with open(paths[name], "rb") as f:
        data = f.read()
    with open(os.path.join(test_dir, "chain.bin"), "rb") as f:
        code = f.read(440)
    with open(disk, "r+b") as f:
        f.write(code)
        f.seek(SECTOR)
        f.write(data.ljust(16 * SECTOR, b"\0"))
    return data


def clear_boot_flags(disk):
    with open(disk, "r+b") as f:
        for i in range(4):
            f.seek(446 + 16 * i)
            f.write(b"\0")


def read_sector(disk, sector):
    with open(disk, "rb") as f:
        f.seek(sector * SECTOR)
        return f.read(SECTOR)


def read_image(image_dir, name):
    with open(os.path.join(image_dir, name + ".bin"), "rb") as f:
        return f.read()


def boot_and_check(case, disk, work, name, note):
    table = run("sfdisk", "-d", disk).stdout
    if "bootable" not in table:
        raise AssertionError("sfdisk finds no active partition:\n" + table)
    rc, line = boot(disk, work)
    print("%s: %s, serial: %s, exit %s" % (case, note, line, rc))
    expected = "TWLOADER %-8s dl=80 PASS" % name
    if rc != 33 or line != expected:
        print("expected exit 33 and '%s'" % expected)
        return 1
    os.remove(disk)
    return 0


def flash_case(case, loader_bin, boot_write, work):
    fs, name, size, expected_type = FLASH_CASES[case]
    disk = os.path.join(work, "disk.img")
    if os.path.exists(disk):
        os.remove(disk)
    with open(disk, "wb") as f:
        f.truncate(size)
    out = subprocess.run([boot_write, os.path.join(work, "machine"), disk, "flash-mbr"], capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError("BuildFlashDriveMbr failed:\n" + out.stdout + out.stderr)
    (part,) = sfdisk_partitions(disk)
    if part["start"] != 128 or part["type"] != expected_type or not part.get("bootable"):
        raise AssertionError("flash-drive table: %s" % part)
    start, sectors = part["start"], part["size"]

    with open(loader_bin, "rb") as f:
        loader = make_loader(f.read(), name, start, OEM[fs])
    loader_path = os.path.join(work, "loader.bin")
    with open(loader_path, "wb") as f:
        f.write(loader)
    vol = os.path.join(work, "volume.img")
    format_fat(vol, fs, sectors * SECTOR, start)
    place_loader_fat(vol, loader_path, name, True, work)
    copy_into(disk, vol, start)
    os.remove(vol)
    print(program_writes(boot_write, work, disk, start, sectors, fs, name, flash=True).strip())
    check_volume(disk, start, sectors, work)
    return boot_and_check(case, disk, work, name, "type %s, %d sectors from 128" % (part["type"], sectors))


if __name__ == "__main__":
    sys.exit(main())
