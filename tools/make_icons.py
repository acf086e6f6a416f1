#!/usr/bin/env python3
"""Writes the program icons (16 and 32 px, 32-bit colour with alpha) of
twyndor.exe and twyninst.exe into src/resources/.

The picture: a rounded tile with two overlapping volumes, the front one
lighter -- a copy of the one behind it. The installer's tile is green.
Run it again after changing a colour or the shape and check in both the
script and the .ico files it writes.
"""
import os
import struct
import sys

SIZES = (16, 32)

# (tile, back volume, front volume, outline) as (r, g, b)
THEMES = {
    "twyndor.ico": ((0x1F, 0x4E, 0x9A), (0x9F, 0xB8, 0xE0), (0xFF, 0xFF, 0xFF), (0x0B, 0x24, 0x4D)),
    "twyninst.ico": ((0x2E, 0x7D, 0x32), (0xA5, 0xD6, 0xA7), (0xFF, 0xFF, 0xFF), (0x12, 0x3D, 0x16)),
}


def inside_rounded(x, y, left, top, right, bottom, radius):
    """True when pixel (x, y) lies in the rectangle with rounded corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def pixel(size, x, y, theme):
    """RGBA of one pixel, (0, 0) at the top left."""
    tile, back, front, outline = theme
    s = size / 32.0
    # Two volumes: 18 x 11 units each, the front one down and to the right.
    boxes = ((5, 7, 23, 18, back), (9, 14, 27, 25, front))
    for left, top, right, bottom, colour in reversed(boxes):
        l, t, r, b = left * s, top * s, right * s, bottom * s
        if inside_rounded(x, y, l, t, r, b, 2 * s):
            edge = not inside_rounded(x, y, l + 1, t + 1, r - 1, b - 1, 2 * s)
            if edge:
                return outline + (255,)
            # A small activity light at the right end of each volume.
            if abs(x - (r - 3 * s)) <= max(0.5, s) and abs(y - (b - 3 * s)) <= max(0.5, s):
                return (0xF9, 0xA8, 0x25, 255)
            return colour + (255,)
    if inside_rounded(x, y, 0, 0, size - 1, size - 1, 5 * s):
        return tile + (255,)
    return (0, 0, 0, 0)


def image(size, theme):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(size, x + 0.5, y + 0.5, theme)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            if pixel(size, x + 0.5, y + 0.5, theme)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + b"".join(rows) + bytes(mask)


def icon(theme):
    images = [image(size, theme) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "resources")
    for name, theme in THEMES.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(icon(theme))


if __name__ == "__main__":
    main()
