#!/usr/bin/env python3
"""Reads a compiled help file without the compiler's own code: checks the
ITSF and ITSP headers, lists the names of the PMGL directory chunks, and
prints the #SYSTEM records that tell a reader its title and default page.

Usage: chm_list.py FILE.chm  ->  one "name" line per directory entry, then
"system <code> <text>" lines; exit 1 with a reason on a malformed file."""
import struct
import sys


def fail(reason):
    print(f"chm_list: {reason}", file=sys.stderr)
    sys.exit(1)


def encint(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, pos


def directory(data):
    if data[:4] != b"ITSF":
        fail("no ITSF signature")
    version, header_len = struct.unpack_from("<II", data, 4)
    if version not in (2, 3):
        fail(f"ITSF version {version}")
    dir_offset, dir_len = struct.unpack_from("<QQ", data, 0x48)
    if version == 3:
        content_offset = struct.unpack_from("<Q", data, 0x58)[0]
    else:
        content_offset = dir_offset + dir_len
    itsp = data[dir_offset:dir_offset + dir_len]
    if itsp[:4] != b"ITSP":
        fail("no ITSP directory header")
    itsp_len = struct.unpack_from("<I", itsp, 8)[0]
    chunk_size = struct.unpack_from("<I", itsp, 0x10)[0]
    entries = {}
    pos = itsp_len
    while pos + chunk_size <= len(itsp):
        chunk = itsp[pos:pos + chunk_size]
        pos += chunk_size
        if chunk[:4] != b"PMGL":
            continue
        free = struct.unpack_from("<I", chunk, 4)[0]
        end = chunk_size - free
        at = 0x14
        while at < end:
            name_len, at = encint(chunk, at)
            name = chunk[at:at + name_len].decode("utf-8")
            at += name_len
            section, at = encint(chunk, at)
            offset, at = encint(chunk, at)
            length, at = encint(chunk, at)
            entries[name] = (section, offset, length)
    if not entries:
        fail("empty directory")
    return entries, content_offset


def system_records(data, entries, content_offset):
    if "/#SYSTEM" not in entries:
        fail("no /#SYSTEM entry")
    section, offset, length = entries["/#SYSTEM"]
    if section != 0:
        fail("/#SYSTEM is not stored uncompressed")
    blob = data[content_offset + offset:content_offset + offset + length]
    at = 4  # the file's own version
    while at + 4 <= len(blob):
        code, size = struct.unpack_from("<HH", blob, at)
        at += 4
        yield code, blob[at:at + size]
        at += size


def main():
    if len(sys.argv) != 2:
        fail("usage: chm_list.py FILE.chm")
    data = open(sys.argv[1], "rb").read()
    entries, content_offset = directory(data)
    for name in sorted(entries):
        print(name)
    for code, value in system_records(data, entries, content_offset):
        if code in (2, 3):  # default topic, title: zero-ended text
            text = value.split(b"\0")[0].decode("latin-1")
            print(f"system {code} {text}")


main()
