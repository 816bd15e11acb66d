#!/usr/bin/env python3
"""Times run mode's search of the capture file against grep -F -m1 for the same marker.

For capture files of 1 MiB, 64 MiB and 1 GiB (made in a temporary directory and deleted
afterwards), once with the marker line near the end and once without it, runs harvex and
grep on the same file, prints the best of several runs of each, their ratio, and the peak
memory of harvex. Usage: bench/run_mode.py [--program build/harvex] [--runs 3]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

MARKER = b"New Bulletin(s):"
SIZES = [("1 MiB", 1 << 20), ("64 MiB", 64 << 20), ("1 GiB", 1 << 30)]

# The text of an ordinary call: menus, message headers and message text, with the
# punctuation that boards use.
SESSION = [
    b"Msg #%d (Re: Weekly news) From: SYSOP  To: ALL  Date: 12-20-26 10:%02d",
    b"  The board will be down for maintenance on Sunday; please log off by 22:00.",
    b"  Thanks to everyone who uploaded files this week (see the new files list).",
    b"[R]ead [E]nter [S]can [J]oin (Q)uit - Time left: %d min",
    b"Main Board Command? R",
    b"Scanning conference 3: Programming (%d new messages)",
    b"  > Does anyone know how to set up the modem for 14400 bps? I tried ATZ and",
    b"  > it hangs after CONNECT.",
    b"",
    b"Bulletins: 1 News  2 Rules  3 Files  4 Doors  5 Sysops  6 Links  7 Mail",
    b"More? ",
]

CONFIG = (b"HARVEX1\r\n" + b"".join(b'%s="%s"\r\n' % kv for kv in [
    (b"version", b"1.5"), (b"capfile", b"CAPTURE.CAP"), (b"scrdir", b"SCR"),
    (b"desc", b"Bench"), (b"scac", b"N"), (b"pauc", b""), (b"nomc", b""),
    (b"scap", b"Scan?"), (b"paup", b"Pause"), (b"morp", b"More?"),
    (b"mnap", b"Main Board Command?"), (b"mnbp", b"Conference Command?"),
    (b"lnbc", b"A"), (b"lmmc", b"Q"), (b"mmnp", b"Mail?"), (b"facc", b"J %"),
    (b"lbmc", b"G"), (b"bmnp", b"Bank?"), (b"srch", MARKER), (b"bcmd", b"B Q"),
    (b"bltp", b"List Command?"), (b"lcmd", b"% NS"), (b"include", b""),
    (b"exclude", b""), (b"delay", b"20"), (b"timeout", b"600")]))


def session_block(size):
    lines = []
    total = 0
    n = 0
    while total < size:
        line = SESSION[n % len(SESSION)]
        if b"%" in line:
            line = line % ((n % 60,) if line.count(b"%") == 1 else (n, n % 60))
        lines.append(line + b"\r\n")
        total += len(lines[-1])
        n += 1
    return b"".join(lines)


def make_capture(path, size, with_marker):
    block = session_block(1 << 20)
    tail = MARKER + b" 3 7 12\r\nMain Board Command? \r\n" if with_marker else b""
    with open(path, "wb") as f:
        written = 0
        while written + len(block) + len(tail) <= size:
            f.write(block)
            written += len(block)
        f.write(block[:size - written - len(tail)])
        f.write(tail)


TIME = "/usr/bin/time"


def timed(command, cwd):
    """Runs the command; returns (seconds, peak resident memory in KiB, exit status).

    A child forked from this interpreter inherits its resident pages in the peak figure, so
    the peak is taken from /usr/bin/time, whose own child starts small, where it exists.
    """
    with tempfile.NamedTemporaryFile() as report:
        wrapped = command
        if os.access(TIME, os.X_OK):
            wrapped = [TIME, "-o", report.name, "-f", "%M"] + command
        start = time.perf_counter()
        child = subprocess.Popen(wrapped, cwd=cwd, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        peak = usage.ru_maxrss
        if wrapped is not command:
            peak = int(open(report.name).read().split()[-1])
    return seconds, peak, os.waitstatus_to_exitcode(status)


def best(command, cwd, runs):
    results = [timed(command, cwd) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results), results[-1][2]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "harvex"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    print("%-8s %-9s %10s %10s %7s %12s" % ("size", "marker", "harvex s", "grep s", "ratio",
                                           "harvex RSS"))
    with tempfile.TemporaryDirectory(prefix="harvex-bench-") as work:
        os.mkdir(os.path.join(work, "SCR"))
        with open(os.path.join(work, "harvex.ini"), "wb") as f:
            f.write(CONFIG)
        capture = os.path.join(work, "CAPTURE.CAP")
        for label, size in SIZES:
            for with_marker in (True, False):
                make_capture(capture, size, with_marker)
                best([program], work, 1)  # reads the file once into the page cache
                ours, rss, status = best([program], work, args.runs)
                if status != 0:
                    sys.exit("harvex failed with status %d" % status)
                grep, _, _ = best(["grep", "-F", "-m1", MARKER.decode(), capture], work, args.runs)
                print("%-8s %-9s %10.3f %10.3f %7.2f %9d KiB" % (
                    label, "near end" if with_marker else "absent", ours, grep, ours / grep, rss))
                sys.stdout.flush()
        os.remove(capture)


if __name__ == "__main__":
    main()
