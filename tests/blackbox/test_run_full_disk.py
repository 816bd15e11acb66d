#!/usr/bin/env python3
"""Run mode on a disk that fills up: a file-size limit makes a script write fail part way.

Each section of the script must then end the run with status 1 and no message, whether the
header, a capture block, a conference block, the trailer or the no-news script is cut.
Uses POSIX resource limits, so it is skipped when the program runs under Wine.
"""

import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")


def limited(size):
    def apply():
        # Without this the kernel would kill the program instead of failing the write.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


def run(program, work, size):
    command = program.launcher + [program.program]
    done = subprocess.run(command, cwd=work, capture_output=True, timeout=60,
                          preexec_fn=None if size is None else limited(size))
    return done.returncode, done.stdout, done.stderr


def main():
    _, program = harness.parse_args()
    if program.host == "wine":
        harness.skip("a file-size limit needs a POSIX host")
    check = harness.Checker()
    for case in ("run-full-script", "run-no-news"):
        source = os.path.join(CASES, case, "in")
        with harness.temp_dir() as work:
            harness.copy_tree(source, work)
            status, _, _ = run(program, work, None)
            check.true("%s: status %d without a limit" % (case, status), status == 0)
            full = len(harness.read(work, os.path.join("SCR", "harvex.scr")))
        # The one-line placeholder (8 bytes) always fits; every larger limit cuts a section.
        for size in sorted({100, 1500, 2500, full // 2, full - 700, full - 20, full - 1}):
            if size < 8 or size >= full:
                continue
            with harness.temp_dir() as work:
                harness.copy_tree(source, work)
                status, out, err = run(program, work, size)
                what = "%s, limit %d of %d bytes" % (case, size, full)
                check.true("%s: exit status %d, expected 1" % (what, status), status == 1)
                check.equal(what + ": stdout", harness.BANNER, out)
                check.equal(what + ": stderr", b"", err)
    check.finish()


if __name__ == "__main__":
    main()
