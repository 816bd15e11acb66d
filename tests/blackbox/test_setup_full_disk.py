#!/usr/bin/env python3
"""A full disk while setup writes: a file-size limit makes a write fail part way. The
configuration file then never takes its name and its temporary file is removed;
POSTMAIL.BAT lines that could not all be written are taken out of the file again (and
what followed a Ctrl-Z put back) and printed for the user instead of being reported as
added."""

import signal
import subprocess

from setupkit import (BIF, CONFIG, FINISH, INI, QUESTION, by_hand, dos, echo, file_block,
                      harness, message)

try:
    import resource
except ImportError:  # no file-size limit on this host
    resource = None

CANNOT_WRITE = message("Cannot write harvex.ini completely.",
                       "Please check that the disk has room for harvex.ini and try again.")
POSTMAIL = b"rem " + b"x" * 1994 + b"\r\n"  # 2000 bytes


def run_limited(program, work, limit, stdin):
    def limit_file_size():
        # Ignored, the signal no longer ends the program: the write itself fails.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = subprocess.run([program.program, "/s", "TEST.BIF"], cwd=work, input=stdin,
                          capture_output=True, preexec_fn=limit_file_size, timeout=60)
    return done.returncode, done.stdout, done.stderr


def main():
    _, program = harness.parse_args()
    if program.host != "posix" or resource is None:
        harness.skip("no file-size limit for " + program.host)
    check = harness.Checker()

    for limit in (0, 1, 60, len(CONFIG) - 1):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            status, out, err = run_limited(program, work, limit, b"n")
            what = "limit %d" % limit
            check.true("%s: status %d, expected 1" % (what, status), status == 1)
            check.equal(what + ": stdout", harness.BANNER, out)
            check.equal(what + ": stderr", CANNOT_WRITE, err)
            check.absent(work, "harvex.ini")
            check.absent(work, "HRVXINI.$$$")

    # Just enough room: the limit itself lets a complete file through.
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        status, _, err = run_limited(program, work, len(CONFIG), b"n")
        check.true("exact room: status %d %r" % (status, err), status == 0)
        check.file(work, "harvex.ini", CONFIG)

    # The disk fills while the lines are appended to POSTMAIL.BAT: the file goes back to
    # what it was, byte for byte, the lines are printed for the user instead, and the
    # configuration file, complete by then, stays. The appended block starts with the line
    # break that ends a last line without one. When the file holds a Ctrl-Z the block goes
    # in there and pushes what follows it out, which also comes back as it was.
    block = len(file_block())
    for postmail in (POSTMAIL, POSTMAIL[:-2], POSTMAIL + b"\x1a",
                     POSTMAIL + b"\x1a" + b"old text\r\n" * 300):
        for room in (0, 1, 10, block // 2, block - 1, block):
            with harness.temp_dir() as work:
                harness.write(work, "icom.ini", dos(INI))
                harness.write(work, "TEST.BIF", dos(BIF))
                harness.write(work, "postmail.bat", postmail)
                status, out, err = run_limited(program, work, len(postmail) + room, b"y")
                what = "postmail of %d bytes with room for %d" % (len(postmail), room)
                check.file(work, "harvex.ini", CONFIG)
                if room < block:
                    check.true("%s: status %d, expected 1" % (what, status), status == 1)
                    check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y", out)
                    check.equal(what + ": stderr", by_hand(
                        "I couldn't write all the lines to postmail.bat, so I left it as it was."),
                        err)
                    check.file(work, "postmail.bat", postmail)
                else:
                    check.true("%s: status %d, expected 0" % (what, status), status == 0)
                    check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" +
                                echo("postmail.bat") + FINISH, out)
                    at = postmail.find(b"\x1a")
                    at = len(postmail) if at < 0 else at
                    check.file(work, "postmail.bat", postmail[:at] + file_block() + postmail[at:])
    check_empty_postmail(program, check)
    check.finish()


def check_empty_postmail(program, check):
    """An empty POSTMAIL.BAT whose append fails part way is empty again afterwards. The
    configuration needs more room than the lines do, so the limit is set only once setup
    asks its question, when harvex.ini is complete."""
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "postmail.bat", b"")
        child = subprocess.Popen([program.program, "/s", "TEST.BIF"], cwd=work,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE,
                                 preexec_fn=lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN))
        shown = b""
        while not shown.endswith(QUESTION):
            data = child.stdout.read1(4096)
            if not data:
                break
            shown += data
        room = 10
        resource.prlimit(child.pid, resource.RLIMIT_FSIZE, (room, room))
        out, err = child.communicate(b"y", timeout=60)
        what = "empty postmail with room for %d" % room
        check.true("%s: status %d, expected 1" % (what, child.returncode), child.returncode == 1)
        check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y", shown + out)
        check.equal(what + ": stderr", by_hand(
            "I couldn't write all the lines to postmail.bat, so I left it as it was."), err)
        check.file(work, "postmail.bat", b"")
        check.file(work, "harvex.ini", CONFIG)


if __name__ == "__main__":
    main()
