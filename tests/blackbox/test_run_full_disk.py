#!/usr/bin/env python3
"""Run mode on a disk that fills up: a file-size limit makes a script write fail part way.

Whichever section of the script is cut (the header, a capture block, a conference block,
the trailer or the no-news script), the run ends with status 1 and no message, the
one-line script "exit 0" stays in place of the script, so that Icom never runs a script
cut in the middle of a block, and the temporary file that held the part written is gone. Uses POSIX resource limits, so it is skipped when the
program runs under Wine.
"""

import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402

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


def sections(script):
    """The (name, start, end) byte ranges of the sections of a complete script."""
    starts = [("header", 0)]
    at = 0
    for line in script.split(b"\r\n")[:-1]:
        if line.startswith(b'capture "BLT-'):
            if not starts[-1][0].startswith("conference"):
                starts.append(("block " + line.split(b'"')[1].decode(), at))
        elif b"; Conference specific" in line:
            starts.append(("conference block %d" % at, at))
        elif line.startswith(b"capture "):
            starts.append(("trailer", at))
        at += len(line) + 2
    if len(starts) == 1:
        return [("no-news script", 0, len(script))]
    ends = [start for _, start in starts[1:]] + [len(script)]
    return [(name, start, end) for (name, start), end in zip(starts, ends)]


def main():
    _, program = harness.parse_args()
    if program.host != "posix":
        # (In DOS a full FAT disk stands for it: test_dos_only.)
        harness.skip("a file-size limit needs a POSIX host")
    check = harness.Checker()
    for case in ("run-full-script", "run-no-news"):
        source = os.path.join(CASES, case, "in")
        with harness.temp_dir() as work:
            harness.copy_tree(source, work)
            status, _, _ = run(program, work, None)
            check.true("%s: status %d without a limit" % (case, status), status == 0)
            script = harness.read(work, os.path.join("SCR", "harvex.scr"))
        names = [name for name, _, _ in sections(script)]
        check.true("%s: sections %r" % (case, names),
                   len(names) == 1 if case == "run-no-news" else
                   {"header", "trailer"} <= set(names) and len(names) >= 4 and
                   any(name.startswith("conference") for name in names))
        for name, start, end in sections(script):
            # Nothing of the section fits, its first bytes, half of it, all but its last byte.
            # The one-line placeholder (8 bytes) always fits.
            for size in sorted({start, start + 1, (start + end) // 2, end - 1}):
                if size < 8:
                    continue
                with harness.temp_dir() as work:
                    harness.copy_tree(source, work)
                    status, out, err = run(program, work, size)
                    what = "%s, %s cut at %d of %d-%d" % (case, name, size, start, end)
                    check.true("%s: exit status %d, expected 1" % (what, status), status == 1)
                    check.equal(what + ": stdout", harness.BANNER, out)
                    check.equal(what + ": stderr",
                                configs.script_fault("incomplete", "SCR\\harvex.scr"), err)
                    check.file(work, os.path.join("SCR", "harvex.scr"), b"exit 0\r\n")
                    check.equal(what + ": the script directory", b"harvex.scr",
                                b" ".join(sorted(os.listdir(os.path.join(work, "SCR").encode()))))
    check.finish()

if __name__ == "__main__":
    main()
