#!/usr/bin/env python3
"""The whole host program on a simulated machine, against cp and rsync.

    whole_program_bench.py --program P --setup S --example DIR --shape a|b
                           [--scale F] [--seed N] [--repeat N] [--out FILE]

Makes a machine from the example machine (copied, set up with
twmachine-setup, its volumes sized by the host file system), writes a tree of
make_tree.py onto C: and times, each run a new process with warm caches:
  - the first copy of C: into an empty D: (/backup2 /start /log) against
    "cp -a" of the volume's folder into a new one;
  - the same job again with nothing changed against "rsync -a --delete" into
    a mirror it made before;
  - the job with /hyper again with nothing changed (after one /hyper run
    that leaves every folder marked) against the same rsync;
  - the peak resident memory of the program's runs (getrusage of the child).
Every job runs with /vek:3: without it the boot-menu script pauses 2 s before
each of its forty bcdedit lines, which would be most of every run. The 3 s
pause after its last listing and the boot stage's own waits stay in (about
4.5 s of each run), so at small scales they outweigh the copy.
Every run of the program must end with exit code 0. Writes the figures as
Google Benchmark writes its JSON (--out, or standard output), with labels
naming each figure's reference and goal for scripts/bench.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(argv, env=None):
    """Runs argv; returns (seconds, peak KiB, exit code)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    return seconds, usage.ru_maxrss, child.returncode, err


def must(argv, env=None):
    seconds, peak, code, err = timed(argv, env)
    if code != 0:
        sys.exit(f"whole_program_bench: {' '.join(argv)} ended with {code}\n{err}")
    return seconds, peak


def empty(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


class Machine:
    def __init__(self, args, work):
        self.args = args
        self.dir = os.path.join(work, "machine")
        shutil.copytree(args.example, self.dir, symlinks=True)
        subprocess.run([args.setup, self.dir], check=True, stdout=subprocess.DEVNULL)
        spec_file = os.path.join(self.dir, "machine.json")
        with open(spec_file) as f:
            spec = json.load(f)
        for volume in spec["volumes"]:
            volume["capacity"] = 0  # the host file system's size and free space
        with open(spec_file, "w") as f:
            json.dump(spec, f, indent=2)
        self.c = os.path.join(self.dir, "volumes", "C")
        self.d = os.path.join(self.dir, "volumes", "D")
        os.makedirs(self.d, exist_ok=True)
        self.env = dict(os.environ, TWYNDOR_MACHINE=self.dir, TWYNDOR_ANSWERS="")
        self.peaks = []

    def job(self, *switches):
        os.sync()
        argv = [self.args.program, "/backup2", *switches, "/vek:3", "/start", "/log"]
        seconds, peak, code, err = timed(argv, self.env)
        if code != 0:
            log = os.path.join(self.c, "Windows", "twyndor.arc", "twyndor.log")
            text = open(log, errors="replace").read() if os.path.exists(log) else "(no log)"
            sys.exit(f"whole_program_bench: twyndor {' '.join(argv[1:])} ended with {code}\n{err}\n{text}")
        self.peaks.append(peak)
        return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--shape", choices=["a", "b"], default="a")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--out")
    parser.add_argument("--keep", action="store_true", help="keep the machine for a look")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tw-wholebench.")
    try:
        m = Machine(args, work)
        tree_root = m.c if args.shape == "b" else os.path.join(m.c, "BenchData")
        made = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), args.shape, tree_root,
                               "--seed", str(args.seed), "--scale", str(args.scale)],
                              check=True, capture_output=True, text=True).stdout.split()
        tree = dict(zip(made[0::2], map(int, made[1::2])))
        source_files = count_files(m.c)
        tag = f"{args.shape}@{args.scale:g}"

        first, cp = [], []
        for _ in range(args.repeat):
            empty(m.d)
            first.append(m.job())
            copy = os.path.join(work, "cp-target")
            shutil.rmtree(copy, ignore_errors=True)
            os.sync()
            cp.append(must(["cp", "-a", m.c, copy])[0])
        shutil.rmtree(os.path.join(work, "cp-target"), ignore_errors=True)
        copied_files = count_files(m.d)

        unchanged = [m.job() for _ in range(args.repeat)]
        mirror = os.path.join(work, "rsync-target")
        rsync = ["rsync", "-a", "--delete", m.c + "/", mirror + "/"]
        must(rsync)
        rsynced = [must(rsync)[0] for _ in range(args.repeat)]
        m.job("/hyper")  # leaves every folder it walks marked
        hyper = [m.job("/hyper") for _ in range(args.repeat)]

        def ms(values):
            return statistics.median(values) * 1000

        def row(name, values, label="", **counters):
            r = {"name": f"{name}/{tag}", "run_type": "iteration", "iterations": len(values),
                 "real_time": ms(values), "cpu_time": ms(values), "time_unit": "ms", "label": label}
            r.update(counters)
            return r

        rows = [
            row("WholeProgram_FirstCopy", first, f"vs=WholeProgram_FirstCopy_CpA/{tag} ratio<=1.5",
                files=tree["files"], bytes=tree["bytes"], sourceFiles=source_files, copiedFiles=copied_files),
            row("WholeProgram_FirstCopy_CpA", cp),
            row("WholeProgram_NoChange", unchanged, f"vs=WholeProgram_NoChange_Rsync/{tag} ratio<=1.5"),
            row("WholeProgram_NoChange_Rsync", rsynced),
            row("WholeProgram_HyperNoChange", hyper, f"vs=WholeProgram_NoChange_Rsync/{tag} ratio<=0.5"),
            {"name": f"WholeProgram_PeakMemory/{tag}", "run_type": "iteration", "iterations": len(m.peaks),
             "real_time": 0, "cpu_time": 0, "time_unit": "ms", "label": "peakKiB<=32768",
             "peakKiB": max(m.peaks)},
        ]
        report = {"context": {"executable": args.program, "machine": m.dir, "tree": tree},
                  "benchmarks": rows}
        text = json.dumps(report, indent=2)
        if args.out:
            with open(args.out, "w") as f:
                f.write(text + "\n")
        else:
            print(text)
    finally:
        if args.keep:
            print(f"whole_program_bench: machine kept in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
