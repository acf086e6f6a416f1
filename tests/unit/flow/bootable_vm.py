#!/usr/bin/env python3
"""Boots a clone that Make Bootable made self-bootable: the program
(bootable_make) writes the MBR of the simulated machine's target disk, the
target's boot record, its boot manager (our stand-in: the running system
has none to copy) and \\Boot\\BCD; sfdisk and hivexsh read what it wrote;
the volume's files go into the image's file system as in
flash_drive_vm.py, and qemu boots it. Passes when the program's MBR and
boot record hand over to the stand-in, whose text then arrives whole on
COM1.

usage: bootable_vm.py <bootable_make> <work dir> <case> [--skip-mbr]
       bootable_vm.py --cases
--skip-mbr leaves the MBR's box clear and marks the partition active by
hand, so that only the program's MBR code is missing: the case must then
fail at the boot.
"""
import os
import subprocess
import sys

import flash_drive_vm
from flash_drive_vm import boot_vm, fail

# case: disk size in MiB, the target's file system as set-up makes it.
CASES = {
    "make-bootable-fat32": (64, "fat"),
    "make-bootable-ntfs": (48, "ntfs"),
}
FILE_SYSTEM = {"fat": "FAT32", "ntfs": "NTFS"}
PARTITION_TYPE = {"fat": ("b", "c"), "ntfs": ("7",)}


def main():
    if sys.argv[1:] == ["--cases"]:
        print(";".join(CASES))
        return 0
    bootable_make, work, case = sys.argv[1:4]
    skip_mbr = sys.argv[4:] == ["--skip-mbr"]
    work = os.path.join(work, case)
    os.makedirs(work, exist_ok=True)
    mib, fs = CASES[case]
    disk = os.path.join(work, "disk.img")
    made = subprocess.run([bootable_make, os.path.join(work, "machine"), disk, str(mib), FILE_SYSTEM[fs]]
                          + (["no-mbr"] if skip_mbr else []), capture_output=True, text=True)
    if made.returncode != 0:
        return fail(case, "bootable_make failed (%d):\n%s%s" % (made.returncode, made.stdout, made.stderr))
    lines = made.stdout.splitlines()
    root = [l for l in lines if l.startswith("root=")][-1][5:]
    # All written; the one item reported is the menu's, for the boot
    # manager that must still come from a Windows installation.
    boxes = made.stdout.split("\nbox: ")[1:]
    if ("failed items: 1" not in lines or len(boxes) != 2 or "Last Chance" not in boxes[0]
            or "the boot manager (bootmgr)" not in boxes[1] or "Boot Configuration Data" in boxes[1]):
        return fail(case, "the program reported:\n%s" % made.stdout)

    if skip_mbr:
        boot_vm.run("sfdisk", "-q", "--activate", disk, "1")
    (part,) = boot_vm.sfdisk_partitions(disk)
    if not part.get("bootable") or part["type"] not in PARTITION_TYPE[fs]:
        return fail(case, "the target's table: %s" % part)
    start, sectors = part["start"], part["size"]

    names = sorted(os.listdir(root))
    if "bootmgr" not in names or not os.path.isfile(os.path.join(root, "Boot", "BCD")):
        return fail(case, "the program left %s in D:" % names)
    with open(os.path.join(root, "bootmgr"), "rb") as f:
        if b"stand-in" not in f.read():
            return fail(case, "D:\\bootmgr is not our stand-in")
    described = flash_drive_vm.loaders_naming(os.path.join(root, "Boot", "BCD"), "Windows 7", work)
    if len(described) != 1:
        return fail(case, "loaders for Windows 7 in the store: %s" % described)

    failure = flash_drive_vm.fill_and_boot(disk, root, names, start, sectors, fs, work)
    if failure:
        return fail(case, failure)
    print("%s: %s from sector %d, %d lines of the boot manager file on COM1" % (
        case, fs, start, flash_drive_vm.boot_manager_lines(root)))
    os.remove(disk)
    return 0


if __name__ == "__main__":
    sys.exit(main())
