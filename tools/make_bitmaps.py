#!/usr/bin/env python3
"""Writes the main window's pictures (24-bit BMP files) into
src/resources/bitmaps/: the tab pictures (two volumes with an arrow, a
gear, a boot disk), and the folder and volume pictures beside the lists.

Each picture is drawn from a few shapes on a light tile. Run it again
after changing a shape and check in both the script and the files.
"""
import math
import os
import struct
import sys

FACE = (0xEE, 0xF2, 0xF8)
BLUE = (0x1F, 0x4E, 0x9A)
LIGHT = (0x9F, 0xB8, 0xE0)
AMBER = (0xF9, 0xA8, 0x25)
GREEN = (0x2E, 0x7D, 0x32)
DARK = (0x0B, 0x24, 0x4D)


def box(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def volume(x, y, l, t, w, h):
    """A drive: an outlined box with a light at its right end."""
    if not box(x, y, l, t, l + w, t + h):
        return None
    if not box(x, y, l + 1, t + 1, l + w - 1, t + h - 1):
        return DARK
    if box(x, y, l + w - 6, t + h - 5, l + w - 3, t + h - 3):
        return AMBER
    return LIGHT


def folder(x, y, l, t, w, h, colour):
    if box(x, y, l, t, l + w * 0.45, t + 3):
        return colour
    if box(x, y, l, t + 3, l + w, t + h):
        return DARK if not box(x, y, l + 1, t + 4, l + w - 1, t + h - 1) else colour
    return None


def copy_picture(x, y, w, h):
    """Two volumes and an arrow between them: the clone tab."""
    for part in (volume(x, y, 4, 8, 40, 14), volume(x, y, w - 44, h - 22, 40, 14)):
        if part:
            return part
    if abs((x - 24) - (y - 22) * 1.2) < 2 and 22 <= y <= h - 22:
        return BLUE
    return None


def gear_picture(x, y, w, h):
    cx, cy = w / 2, h / 2
    r = math.hypot(x - cx, y - cy)
    teeth = 14 + 3 * (math.cos(8 * math.atan2(y - cy, x - cx)) > 0.3)
    if r < 5:
        return None
    if r < teeth:
        return BLUE if r > 12 or r < 7 else LIGHT
    return None


def boot_picture(x, y, w, h):
    part = volume(x, y, 6, h - 22, w - 12, 16)
    if part:
        return part
    # A power sign above the drive.
    cx, cy = w / 2, (h - 22) / 2
    r = math.hypot(x - cx, y - cy)
    if 7 <= r <= 9 and not (y < cy and abs(x - cx) < 3):
        return GREEN
    if abs(x - cx) < 1.5 and cy - 11 <= y <= cy:
        return GREEN
    return None


PICTURES = {
    "operation_mode.bmp": (84, 60, copy_picture),
    "advanced_settings.bmp": (84, 60, gear_picture),
    "tools_tab.bmp": (84, 60, boot_picture),
    "volume.bmp": (38, 30, lambda x, y, w, h: volume(x, y, 2, 8, 33, 14)),
    "source_folder.bmp": (38, 30, lambda x, y, w, h: folder(x, y, 3, 5, 31, 20, AMBER)),
    "target_folder.bmp": (38, 30, lambda x, y, w, h: folder(x, y, 3, 5, 31, 20, GREEN)),
}


def bmp(width, height, draw):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = draw(x + 0.5, y + 0.5, width, height) or FACE
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "resources", "bitmaps")
    out = sys.argv[1] if len(sys.argv) > 1 else root
    os.makedirs(out, exist_ok=True)
    for name, (w, h, draw) in PICTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp(w, h, draw))


if __name__ == "__main__":
    main()
