#!/usr/bin/env python3
"""POSTMAIL.BAT gets the board's lines, and what followed its Ctrl-Z, with one write system
call, however long that is, so a setup that dies leaves the file as it was or whole; and a
setup killed at that write leaves it as it was. Traced and killed with strace; skipped
where strace cannot trace (and under Wine, which has system calls of its own)."""

import os
import re
import shutil
import subprocess

from setupkit import BIF, INI, dos, file_block, harness

OLD = b"@echo off\r\ncd \\ICOM\r\n"
# Far longer than any stream buffer, so that writes through one would come in pieces.
LONG_TAIL = b"\x1a" + b"old text\r\n" * 30000
WRITES = re.compile(r"^(?:\d+ +)?(write|pwrite64|writev|pwritev2?)\((\d+)<([^>]*)>.*\)\s+=\s+(-?\d+)")


def traced(strace, program, work, options):
    """Runs setup answering y under strace; returns (status, the trace's lines)."""
    log = os.path.join(work, "trace.log")
    # The leak checker of a sanitizer build cannot work under a tracer.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    done = subprocess.run([strace, "-f", "-qq", "-y", "-o", log] + options
                          + [program.program, "/s", "TEST.BIF"], cwd=work, input=b"y",
                          capture_output=True, env=env, timeout=60)
    with open(log, errors="replace") as f:
        return done.returncode, f.read().splitlines()


def main():
    _, program = harness.parse_args()
    strace = shutil.which("strace")
    if program.host != "posix" or strace is None:
        harness.skip("needs strace and a native program")
    check = harness.Checker()
    if subprocess.run([strace, "-qq", "-o", os.devnull, "true"],
                      capture_output=True).returncode != 0:
        harness.skip("strace cannot trace here")

    for what, old in (("lines at the end", OLD), ("lines before a long Ctrl-Z tail",
                                                   OLD + LONG_TAIL)):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            harness.write(work, "postmail.bat", old)
            status, lines = traced(strace, program, work, ["-e", "trace=write,pwrite64,writev,pwritev,pwritev2", "-e",
                                                           "signal=none"])
            check.true("%s: status %d" % (what, status), status == 0)
            writes = [int(m.group(4)) for m in map(WRITES.match, lines)
                      if m and m.group(3).endswith("/postmail.bat")]
            tail = old[len(OLD):]
            check.equal(what + ": bytes of each write to postmail.bat",
                        repr([len(file_block()) + len(tail)]).encode(), repr(writes).encode())
            check.file(work, "postmail.bat", OLD + file_block() + tail)

    # Killed as it writes: the write never happened, and the file is as it was.
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "postmail.bat", OLD + LONG_TAIL)
        status, _ = traced(strace, program, work, ["-e", "trace=pwrite64", "-e",
                                                   "inject=pwrite64:signal=SIGKILL"])
        check.true("killed at the write: status %d" % status, status != 0)
        check.file(work, "postmail.bat", OLD + LONG_TAIL)
    check.finish()


if __name__ == "__main__":
    main()
