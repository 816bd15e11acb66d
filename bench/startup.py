#!/usr/bin/env python3
"""Times a typical run of harvex, start-up included, against /bin/true.

Sets up the README's demo in a temporary directory (a copy of examples/ as drive C, setup
in its ICOM folder with the piped answer y), then runs harvex in run mode there and
/bin/true in turn, one pair at a time, and takes each process's whole wall time from its start to its
exit. Prints the medians of both, the ratio of the medians and the median of the per-pair
ratios; the last is the figure to go by, since a pair shares the state of the machine.
The demo directory is made where TMPDIR points, else in the system's temporary directory;
its file system counts, since writing harvex.scr is most of what a run does besides
starting.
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "harvex"))
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory(prefix="harvex-startup-") as work:
        demo = os.path.join(work, "demo")
        shutil.copytree(os.path.join(here, "..", "examples"), demo)
        os.environ["HARVEX_DRIVE_C"] = demo
        icom = os.path.join(demo, "ICOM")
        subprocess.run([program, "/s", "example.bif"], cwd=icom, input=b"y",
                       stdout=subprocess.DEVNULL, check=True)
        # Python's posix_spawn has no working-directory action before 3.13, so the bench
        # itself moves into the demo's ICOM directory, and both programs start from there.
        os.chdir(icom)
        null = os.open(os.devnull, os.O_RDWR)
        for _ in range(args.warmup):
            wall_time([program], null)
            wall_time([TRUE], null)
        ours, theirs = [], []
        for _ in range(args.pairs):
            ours.append(wall_time([program], null))
            theirs.append(wall_time([TRUE], null))
        os.chdir(here)
        with open(os.path.join(icom, "SCR", "harvex.scr"), "rb") as script:
            if b"BLT-0.7" not in script.read():
                sys.exit("run mode did not write the full script")

    ratios = [a / b for a, b in zip(ours, theirs)]
    print("program            %s" % program)
    print("demo directory in  %s" % tempfile.gettempdir())
    print("pairs              %d (after %d warm-up pairs)" % (args.pairs, args.warmup))
    print("harvex median      %8.1f us  (min %.1f, max %.1f)" % (
        statistics.median(ours) * 1e6, min(ours) * 1e6, max(ours) * 1e6))
    print("/bin/true median   %8.1f us  (min %.1f, max %.1f)" % (
        statistics.median(theirs) * 1e6, min(theirs) * 1e6, max(theirs) * 1e6))
    print("ratio of medians   %8.2f" % (statistics.median(ours) / statistics.median(theirs)))
    print("median pair ratio  %8.2f" % statistics.median(ratios))


if __name__ == "__main__":
    main()
