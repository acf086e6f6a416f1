#!/usr/bin/env python3
"""Sweeps of whole jobs of the host program on fresh copies of the example
machine, with the faults it takes from TWYNDOR_FAULTS or a SIGKILL:

    fault_sweep.py calls   TWYNDOR TWMACHINE_SETUP EXAMPLE_DIR TREECMP [FAMILY:NTH[-LAST]:ERROR...]
    fault_sweep.py kills   TWYNDOR TWMACHINE_SETUP EXAMPLE_DIR TREECMP [POINTS]

calls: for every N, the Nth file call and the Nth registry call of a small
folder job fail with each of the errors 5, 32, 112 and 1117, until N passes
the job's last call; with points given ('files.*:244-247:32'), only those,
and a point past the job's last call fails. kills: a larger folder job is
killed at POINTS moments drawn with a fixed seed. After each point the source is as it was (bytes,
Windows metadata, times), the machine's hives still load in hivexsh, no
temporary of the simulated machine is left once it is used again, the run
ended with the exit code its log gives, and a clean run of the same job
makes the target equal to the source. Prints one line a failure and
"N passed, N failed" at the end; exits 1 when a point failed.
"""
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ERRORS = (5, 32, 112, 1117)
FAMILIES = ("files.*", "registry.*")
JOB = ["C:\\src", "D:\\dst", "/backup2", "/start", "/log"]
# 2024-01-20 in 100 ns units since 1601.
SOURCE_CREATION = 133500000000000000
TEMPORARY = re.compile(r"^\.tw-(copy|save)-\d+-\d+$|\.saving$")


def make_template(program, setup, example, work, big):
    machine = os.path.join(work, "template")
    shutil.copytree(example, machine, symlinks=True)
    subprocess.run([setup, machine], check=True, stdout=subprocess.DEVNULL)
    # The waits of a run are for a person to read; the sweeps run thousands.
    description = os.path.join(machine, "machine.json")
    with open(description) as f:
        facts = json.load(f)
    facts["timeScale"] = 0.01
    with open(description, "w") as f:
        json.dump(facts, f, indent=2)
    src = os.path.join(machine, "volumes", "C", "src")
    dst = os.path.join(machine, "volumes", "D", "dst")
    rng = random.Random(7)
    folders = ["", "a", "a\\b", "c"] + (["d%d" % i for i in range(12)] if big else [])
    for folder in folders:
        os.makedirs(os.path.join(src, *folder.split("\\")) if folder else src, exist_ok=True)
    files = 6 if not big else 240
    for i in range(files):
        folder = folders[i % len(folders)]
        size = rng.choice((0, 17, 4096, 70000)) if not big else rng.choice((300, 9000, 400000))
        path = os.path.join(src, *folder.split("\\"), "f%03d.dat" % i) if folder else \
            os.path.join(src, "f%03d.dat" % i)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
    hidden = os.path.join(src, "a", "hidden.txt")
    with open(hidden, "w") as f:
        f.write("hidden\n")
    os.setxattr(hidden, "user.DOSATTRIB", b"0x22\0")
    # One job first: the simulated machine stores the Windows times of what
    # it has seen, after which a job leaves the source's host files alone.
    first = run_program(program, machine)
    if first.returncode != 0:
        raise RuntimeError("the first job on the template ended %d" % first.returncode)
    shutil.rmtree(dst)
    # A file's last access falls back to the host's atime, which a read moves
    # under relatime while it is not later than the mtime; one later than
    # both keeps the source's times still while the jobs read it.
    later = time.time_ns() + 86400 * 10**9
    for folder, _, files in os.walk(src):
        for name in files:
            path = os.path.join(folder, name)
            os.utime(path, ns=(later, os.stat(path).st_mtime_ns))
    # A target with stale entries and an older copy, so the clean-up runs too.
    os.makedirs(os.path.join(dst, "stale", "deeper"), exist_ok=True)
    for name in ("stale\\old.txt", "stale\\deeper\\old2.txt", "f000.dat"):
        with open(os.path.join(dst, *name.split("\\")), "w") as f:
            f.write("older\n")
    # A copy over the older f000.dat keeps its creation time, 3 ms after its
    # source's: a run whose SetFileTime fails leaves the target that close,
    # and the next run must still tell. Fixed here, not left to how far apart
    # the host happens to make the two files.
    with open(os.path.join(machine, "metadata.txt"), "a") as f:
        f.write("times %d 0 0 C:\\src\\f000.dat\n" % SOURCE_CREATION)
        f.write("times %d 0 0 D:\\dst\\f000.dat\n" % (SOURCE_CREATION + 30000))
    subprocess.run([setup, machine], check=True, stdout=subprocess.DEVNULL)
    return machine


def without_folder_access(value):
    """user.DOSATTRIB with its stored last-access time blanked: a job marks
    the source folders it walks there (HyperSync's mark), by design."""
    end = value.find(b"\0")
    if end < 0 or value[end + 1:end + 2] != b"T" or len(value) < end + 3 or \
            not value[end + 2] & 1:
        return value
    times = end + 3
    return value[:times + 8] + b"\0" * 8 + value[times + 16:]


def tree_state(root):
    """Bytes, extended attributes and modification times of every entry
    (for folders, all but the last access)."""
    state = {}
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in [""] + sorted(files) + dirs:
            path = os.path.join(folder, name) if name else folder
            st = os.lstat(path)
            attrs = {a: os.getxattr(path, a, follow_symlinks=False)
                     for a in sorted(os.listxattr(path, follow_symlinks=False))}
            if os.path.isdir(path) and "user.DOSATTRIB" in attrs:
                attrs["user.DOSATTRIB"] = without_folder_access(attrs["user.DOSATTRIB"])
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            state[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns,
                                                  digest, attrs)
    return state


def temporaries(machine):
    found = []
    for folder, _, files in os.walk(os.path.join(machine, "volumes")):
        found += [os.path.join(folder, f) for f in files if TEMPORARY.search(f)]
    return found


def logged_exit_code(machine):
    log = os.path.join(machine, "volumes", "C", "Windows", "twyndor.arc", "twyndor.log")
    try:
        with open(log, encoding="utf-8-sig", errors="replace") as f:
            codes = re.findall(r"Exit Code:\s*(\d+)", f.read())
    except FileNotFoundError:
        return None
    return int(codes[-1]) if codes else None


def run_program(program, machine, faults=None, timeout=60):
    """The finished run; a run still going after timeout is killed and
    returned with returncode None."""
    env = dict(os.environ, TWYNDOR_MACHINE=machine, TWYNDOR_ANSWERS="")
    env.pop("TWYNDOR_FAULTS", None)
    if faults:
        env["TWYNDOR_FAULTS"] = faults
    try:
        return subprocess.run([program] + JOB, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, text=True, errors="replace")
    except subprocess.TimeoutExpired as hung:
        def text(b):
            return b.decode(errors="replace") if isinstance(b, bytes) else (b or "")
        return subprocess.CompletedProcess(hung.cmd, None, text(hung.stdout), text(hung.stderr))


def hives_load(machine):
    with open(os.path.join(machine, "machine.json")) as f:
        hives = [h["file"] for h in json.load(f).get("hives", [])]
    for hive in hives:
        path = os.path.join(machine, hive)
        shown = subprocess.run(["hivexsh", path], input="ls\n", capture_output=True, text=True)
        if shown.returncode != 0:
            return "%s does not load in hivexsh: %s" % (hive, shown.stderr.strip())
    return None


def converges(program, treecmp, machine, source_before):
    """What is wrong after a faulted or killed run, or None."""
    src = os.path.join(machine, "volumes", "C", "src")
    if tree_state(src) != source_before:
        return "the source changed"
    problem = hives_load(machine)
    if problem:
        return problem
    clean = run_program(program, machine)
    if clean.returncode is None:
        return "the clean run after it did not end"
    if clean.returncode != 0:
        return "the clean run after it ended %d: %s" % (clean.returncode, clean.stderr[-400:])
    if "file is corrupt" in clean.stdout + clean.stderr:
        return "the clean run found the INI corrupt"
    left = temporaries(machine)
    if left:
        return "temporaries left after the clean run: %s" % left[:3]
    if tree_state(src) != source_before:
        return "the clean run changed the source"
    compared = subprocess.run([sys.executable, treecmp, src,
                               os.path.join(machine, "volumes", "D", "dst")],
                              capture_output=True, text=True)
    if compared.returncode != 0:
        return "the target differs from the source after the clean run:\n" + compared.stdout[-800:]
    return None


def call_point(program, treecmp, template, source_before, work, family, nth, error):
    machine = tempfile.mkdtemp(dir=work)
    try:
        shutil.copytree(template, machine, symlinks=True, dirs_exist_ok=True)
        faulted = run_program(program, machine, "%s:%d:%d" % (family, nth, error))
        if faulted.returncode is None:
            return True, "the run did not end within its time: %s" % faulted.stderr[-300:]
        injected = re.search(r"TWYNDOR_FAULTS: (\d+) failure", faulted.stderr)
        if not injected:
            return True, "no fault report: %s" % faulted.stderr[-300:]
        if int(injected.group(1)) == 0:
            return False, None  # past the job's last call
        logged = logged_exit_code(machine)
        if logged is not None and logged != faulted.returncode:
            return True, "ended %d, its log says Exit Code %d" % (faulted.returncode, logged)
        problem = converges(program, treecmp, machine, source_before)
        if problem:
            detail = faulted.stderr.splitlines()[-1] if faulted.stderr else ""
            return True, "%s (%s)" % (problem, detail)
        return True, None
    finally:
        shutil.rmtree(machine, ignore_errors=True)


def sweep_calls(program, treecmp, template, source_before, work):
    passed = failed = 0
    workers = max(2, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for family in FAMILIES:
            for error in ERRORS:
                nth, batch, done = 1, workers, False
                while not done:
                    points = [pool.submit(call_point, program, treecmp, template, source_before,
                                          work, family, n, error) for n in range(nth, nth + batch)]
                    for n, point in zip(range(nth, nth + batch), points):
                        reached, problem = point.result()
                        if not reached:
                            done = True
                            continue
                        if problem:
                            failed += 1
                            print("FAIL %s:%d:%d: %s" % (family, n, error, problem), flush=True)
                        else:
                            passed += 1
                    nth += batch
                print("%s error %d: swept calls 1..%d" % (family, error, nth - batch), flush=True)
    return passed, failed


def given_points(items):
    """(family, nth, error) for each FAMILY:NTH[-LAST]:ERROR, or None."""
    points = []
    for item in items:
        found = re.fullmatch(r"(files\.\*|registry\.\*):(\d+)(?:-(\d+))?:(\d+)", item)
        if not found:
            return None
        family, first, last, error = found.groups()
        points += [(family, n, int(error)) for n in range(int(first), int(last or first) + 1)]
    return points


def sweep_given(program, treecmp, template, source_before, work, points):
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as pool:
        results = [pool.submit(call_point, program, treecmp, template, source_before, work, *point)
                   for point in points]
        for (family, n, error), result in zip(points, results):
            reached, problem = result.result()
            if not reached:
                failed += 1
                print("FAIL %s:%d:%d: past the job's last call" % (family, n, error), flush=True)
            elif problem:
                failed += 1
                print("FAIL %s:%d:%d: %s" % (family, n, error, problem), flush=True)
            else:
                passed += 1
    return passed, failed


def kill_point(program, treecmp, template, source_before, work, delay):
    machine = tempfile.mkdtemp(dir=work)
    try:
        shutil.copytree(template, machine, symlinks=True, dirs_exist_ok=True)
        env = dict(os.environ, TWYNDOR_MACHINE=machine, TWYNDOR_ANSWERS="")
        env.pop("TWYNDOR_FAULTS", None)
        child = subprocess.Popen([program] + JOB, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.wait()
        return converges(program, treecmp, machine, source_before)
    finally:
        shutil.rmtree(machine, ignore_errors=True)


def sweep_kills(program, treecmp, template, source_before, work, points):
    # How long the whole job takes, so the kills fall inside it.
    machine = tempfile.mkdtemp(dir=work)
    shutil.copytree(template, machine, symlinks=True, dirs_exist_ok=True)
    start = time.monotonic()
    first = run_program(program, machine)
    length = time.monotonic() - start
    shutil.rmtree(machine, ignore_errors=True)
    if first.returncode != 0:
        print("FAIL the unkilled job ended %d" % first.returncode)
        return 0, 1
    rng = random.Random(20270103)
    delays = sorted(rng.uniform(0.02, length) for _ in range(points))
    print("kills: the job takes %.2f s; %d kills between %.2f and %.2f s" %
          (length, points, delays[0], delays[-1]), flush=True)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(2, (os.cpu_count() or 2) // 2)) as pool:
        results = pool.map(lambda d: (d, kill_point(program, treecmp, template, source_before,
                                                    work, d)), delays)
        for delay, problem in results:
            if problem:
                failed += 1
                print("FAIL kill at %.3f s: %s" % (delay, problem))
            else:
                passed += 1
    return passed, failed


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else None
    rest = sys.argv[6:]
    given = given_points(rest) if mode == "calls" else None
    if len(sys.argv) < 6 or mode not in ("calls", "kills") or (mode == "kills" and len(rest) > 1) or \
            (mode == "calls" and given is None):
        print(__doc__)
        return 2
    program, setup, example, treecmp = sys.argv[2:6]
    points = int(rest[0]) if mode == "kills" and rest else 36
    for tool in ("hivexsh",):
        if shutil.which(tool) is None:
            print("FAIL %s is missing (Debian package libhivex-bin)" % tool)
            return 1
    work = tempfile.mkdtemp(prefix="tw-sweep-")
    try:
        template = make_template(program, setup, example, work, big=(mode == "kills"))
        source_before = tree_state(os.path.join(template, "volumes", "C", "src"))
        if given:
            passed, failed = sweep_given(program, treecmp, template, source_before, work, given)
        elif mode == "calls":
            passed, failed = sweep_calls(program, treecmp, template, source_before, work)
        else:
            passed, failed = sweep_kills(program, treecmp, template, source_before, work, points)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
