#!/usr/bin/env python3
"""The built help file against what the program opens: every topic the
window code names ("::/twynhhNN.htm") is a page of the compiled file, the
file opens at its default page, and every page carries its own title.

Usage: help_file_test.py CHM SOURCE_ROOT"""
import pathlib
import re
import subprocess
import sys

chm, root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
failures = []

listing = subprocess.run([sys.executable, pathlib.Path(__file__).with_name("chm_list.py"), chm],
                         capture_output=True, text=True)
if listing.returncode != 0:
    sys.exit(f"FAIL: the help file does not read: {listing.stderr.strip()}")
lines = listing.stdout.splitlines()
names = {line for line in lines if line.startswith("/")}
system = dict(line.split(" ", 2)[1:] for line in lines if line.startswith("system "))

topics = set()
for source in (root / "src").rglob("*.cpp"):
    topics.update(re.findall(r'"::/(twynhh\d+\.htm)"', source.read_text(errors="replace")))
if not topics:
    failures.append("no help topic found in the window code")
for topic in sorted(topics):
    if "/" + topic not in names:
        failures.append(f"topic {topic} is not in the help file")

if system.get("2") != "index.htm" or "/index.htm" not in names:
    failures.append(f"default page: {system.get('2')!r}")
if system.get("3") != "TWYNDOR Help":
    failures.append(f"help file title: {system.get('3')!r}")

for page in sorted((root / "src" / "help").glob("*.htm")):
    title = re.search(r"<title>([^<]+)</title>", page.read_text())
    if not title or not title.group(1).strip():
        failures.append(f"{page.name} has no title")
    if "/" + page.name not in names:
        failures.append(f"{page.name} is not in the help file")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(topics)} topics, {len(names)} entries checked")
sys.exit(1 if failures else 0)
