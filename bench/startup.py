#!/usr/bin/env python3
"""Times a typical run of harvex, start-up included, against /bin/true and against a baseline
that does only the file work a run cannot avoid.

Sets up the README's demo in a temporary directory (a copy of examples/ as drive C, setup
in its ICOM folder with the piped answer y), then runs harvex in run mode there, /bin/true
and the baseline in turn, one round at a time, and takes each process's whole wall time
from its start to its exit. The baseline (replace_baseline.c beside this file, compiled
here with cc) replaces a file of the script directory twice, as a run replaces
harvex.scr: written whole under a temporary name and renamed over it, first with the
one-line script, then with as many bytes as the demo's script has. Prints the medians and
the median of the per-round ratios of harvex to each; those ratios are the figures to go
by, since a round shares the state of the machine. The demo directory is made where
TMPDIR points, else in the system's temporary directory; its file system counts, since
replacing harvex.scr is most of what a run does besides starting.
Usage: bench/startup.py [--program build/harvex] [--pairs 30] [--warmup 5]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TRUE = "/bin/true"


def wall_time(argv, null):
    """Starts the program in the current directory, its standard streams on /dev/null, and
    returns its wall time in seconds from the start to the exit."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                       (os.POSIX_SPAWN_DUP2, null, 1),
                                       (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed with status %d" % (argv[0], os.waitstatus_to_exitcode(status)))
    return seconds


def compile_baseline(here, work):
    """The baseline program, built from its C source for this run of the bench."""
    binary = os.path.join(work, "replace_baseline")
    subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", binary,
                    os.path.join(here, "replace_baseline.c")], check=True)
    return binary


def report(name, times):
    print("%-18s %8.1f us  (min %.1f, max %.1f)" % (
        name + " median", statistics.median(times) * 1e6, min(times) * 1e6, max(times) * 1e6))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "harvex"))
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory(prefix="harvex-startup-") as work:
        baseline = compile_baseline(here, work)
        demo = os.path.join(work, "demo")
        shutil.copytree(os.path.join(here, "..", "examples"), demo)
        os.environ["HARVEX_DRIVE_C"] = demo
        icom = os.path.join(demo, "ICOM")
        subprocess.run([program, "/s", "example.bif"], cwd=icom, input=b"y",
                       stdout=subprocess.DEVNULL, check=True)
        subprocess.run([program], cwd=icom, stdout=subprocess.DEVNULL, check=True)
        scripts = os.path.join(icom, "SCR")
        size = os.path.getsize(os.path.join(scripts, "harvex.scr"))
        replace = [baseline, scripts, str(size)]
        # Python's posix_spawn has no working-directory action before 3.13, so the bench
        # itself moves into the demo's ICOM directory, and every program starts from there.
        os.chdir(icom)
        null = os.open(os.devnull, os.O_RDWR)
        for _ in range(args.warmup):
            wall_time([program], null)
            wall_time([TRUE], null)
            wall_time(replace, null)
        ours, trues, baselines = [], [], []
        for _ in range(args.pairs):
            ours.append(wall_time([program], null))
            trues.append(wall_time([TRUE], null))
            baselines.append(wall_time(replace, null))
        os.chdir(here)
        with open(os.path.join(scripts, "harvex.scr"), "rb") as script:
            if b"BLT-0.7" not in script.read():
                sys.exit("run mode did not write the full script")

    print("program            %s" % program)
    print("demo directory in  %s" % tempfile.gettempdir())
    print("rounds             %d (after %d warm-up rounds)" % (args.pairs, args.warmup))
    print("script             %d bytes" % size)
    report("harvex", ours)
    report("/bin/true", trues)
    report("baseline", baselines)
    for name, theirs in (("/bin/true", trues), ("baseline", baselines)):
        ratios = [a / b for a, b in zip(ours, theirs)]
        print("to %-15s ratio of medians %5.2f, median round ratio %5.2f" % (
            name, statistics.median(ours) / statistics.median(theirs), statistics.median(ratios)))


if __name__ == "__main__":
    main()
