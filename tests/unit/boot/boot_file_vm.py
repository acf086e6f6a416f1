#!/usr/bin/env python3
"""Boots a built-in boot file the way a target gets it: on a volume made by
mkfs.fat, placed by mcopy under the loader's name, started by our MBR and
our boot record (the disk machinery of boot_vm.py). Passes when the text of
the file arrives whole on COM1 and on the screen, and the machine then sits
halted (the file ends there; nothing is waiting for the test to exit).

usage: boot_file_vm.py <images dir> <work dir> <case>
       boot_file_vm.py --cases
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_vm  # noqa: E402

MIB = boot_vm.MIB

# case: file system, boot record, built-in file, name on the volume, first
# sector, volume size, disk size, words the text must hold.
BOOT_MANAGER_WORDS = ["boot manager", "must come from a Windows", "Make Bootable", "System Volume"]
NT_LOADER_WORDS = ["ntldr", "must come from a Windows XP", "Make Bootable"]
CASES = {
    "bootmgr60-fat16": ("fat16", "fat16_bootmgr", "bootmgr_60", "BOOTMGR", 2048, 32 * MIB, 64 * MIB, BOOT_MANAGER_WORDS),
    "bootmgr62-fat16": ("fat16", "fat16_bootmgr", "bootmgr_62", "BOOTMGR", 40960, 32 * MIB, 96 * MIB, BOOT_MANAGER_WORDS),
    "bootmgr62-fat32": ("fat32", "fat32_bootmgr", "bootmgr_62", "BOOTMGR", 2048, 64 * MIB, 96 * MIB, BOOT_MANAGER_WORDS),
    "ntldr-fat12": ("fat12", "fat16_ntldr", "ntldr", "NTLDR", 63, 4 * MIB, 16 * MIB, NT_LOADER_WORDS),
    # ntdetect.com is started by a loader, never by a boot record: under the
    # loader's name, behind a jump to offset 100h (where a .COM starts), it
    # shows that it runs wherever it is put.
    "ntdetect-at-100h-fat16": ("fat16", "fat16_ntldr", "ntdetect", "NTLDR", 2048, 32 * MIB, 64 * MIB, NT_LOADER_WORDS),
}
# jmp near 0100h, then filler up to it.
AT_100H = bytes([0xE9, 0xFD, 0x00]) + bytes([0x90]) * (0x100 - 3)
LAST_LINE = "Press Ctrl+Alt+Del to restart."


def file_text(image):
    """The text the file carries: from "TWYNDOR:" to its closing zero."""
    start = image.index(b"TWYNDOR: ")
    return image[start:image.index(b"\0", start)].decode("ascii")


def make_disk(case, image_dir, work):
    fs, record, image_name, name, start, vol_size, disk_size, _ = CASES[case]
    disk, vol = os.path.join(work, "disk.img"), os.path.join(work, "volume.img")
    boot_vm.make_disk(disk, disk_size, 1, start, vol_size // boot_vm.SECTOR, {"fat12": "1", "fat16": "6", "fat32": "c"}[fs])
    boot_vm.format_fat(vol, fs, vol_size, start)
    placed = os.path.join(image_dir, image_name + ".bin")
    if "-at-100h" in case:
        with open(placed, "rb") as f:
            data = AT_100H + f.read()
        placed = os.path.join(work, name)
        with open(placed, "wb") as f:
            f.write(data)
    boot_vm.run("mcopy", "-i", vol, placed, "::/" + name)
    boot_vm.install_boot_record(vol, fs, image_dir, record)
    check = subprocess.run(["fsck.fat", "-n", vol], capture_output=True, text=True)
    if check.returncode != 0:
        raise AssertionError("fsck.fat refuses the volume:\n" + check.stdout + check.stderr)
    boot_vm.copy_into(disk, vol, start)
    boot_vm.install_mbr(disk, image_dir)
    os.remove(vol)
    return disk


def read_serial(path):
    """COM1's bytes as they came, line ends included."""
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class Monitor:
    """The QEMU human monitor on a Unix socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for _ in range(100):
            try:
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        self.sock.settimeout(10)
        self.read_prompt()

    def read_prompt(self):
        out = b""
        while not out.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            out += chunk
        return out.decode("latin-1")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.read_prompt()


def boot(disk, work, expected_end):
    serial = os.path.join(work, "serial.txt")
    monitor_path = os.path.join(work, "monitor.sock")
    screen = os.path.join(work, "screen.bin")
    for p in (serial, monitor_path, screen):
        if os.path.exists(p):
            os.remove(p)
    proc = subprocess.Popen(
        ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "32", "-display", "none",
         "-monitor", "unix:%s,server,nowait" % monitor_path, "-serial", "file:" + serial, "-no-reboot",
         "-drive", "file=%s,format=raw,if=ide,index=0" % disk],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        text = ""
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None:
            text = read_serial(serial)
            if text.endswith(expected_end):
                break
            time.sleep(0.2)
        if proc.poll() is not None:
            return text, None, None, "qemu ended by itself (exit %s): %s" % (proc.returncode, proc.stderr.read().decode())
        time.sleep(0.5)
        monitor = Monitor(monitor_path)
        # A halt with interrupts on wakes for each timer tick: a look taken
        # inside the BIOS's handler is looked at again.
        for _ in range(20):
            registers = monitor.command("info registers")
            if "HLT=1" in registers:
                break
            time.sleep(0.1)
        monitor.command('pmemsave 0xb8000 4000 "%s"' % screen)
        with open(screen, "rb") as f:
            cells = f.read()[0::2].decode("latin-1")
        rows = [cells[i:i + 80].rstrip() for i in range(0, 2000, 80)]
        text = read_serial(serial)
        return text, registers, rows, None
    finally:
        proc.kill()
        proc.wait()


def main():
    if sys.argv[1:] == ["--cases"]:
        print(";".join(CASES))
        return 0
    image_dir, work, case = sys.argv[1:4]
    work = os.path.join(work, case)
    os.makedirs(work, exist_ok=True)
    words = CASES[case][7]
    with open(os.path.join(image_dir, CASES[case][2] + ".bin"), "rb") as f:
        expected = file_text(f.read())
    problems = [w for w in words if w not in expected] + ([] if expected.endswith(LAST_LINE + "\r\n") else [LAST_LINE])
    if problems:
        print("%s: the file's text lacks %s" % (case, problems))
        return 1

    disk = make_disk(case, image_dir, work)
    serial, registers, rows, failure = boot(disk, work, LAST_LINE + "\r\n")
    if failure:
        print("%s: %s" % (case, failure))
        return 1
    lines = expected.split("\r\n")[:-1]
    ok = True
    if serial != expected:
        print("%s: COM1 shows\n%s\nexpected\n%s" % (case, serial, expected))
        ok = False
    if rows[:len(lines)] != lines:
        print("%s: the screen shows\n%s" % (case, "\n".join(rows)))
        ok = False
    if "HLT=1" not in registers:
        print("%s: the processor does not sit halted:\n%s" % (case, registers))
        ok = False
    if ok:
        print("%s: %d lines on COM1 and on the screen, then halted" % (case, len(lines)))
        os.remove(disk)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
