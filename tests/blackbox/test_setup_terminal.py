#!/usr/bin/env python3
"""The POSTMAIL.BAT question on a terminal: the key is taken without Enter, echoed once by
setup itself, and the terminal's mode is the same afterwards, also after an interrupt."""

import os
import select
import signal
import subprocess
import termios
import time

from setupkit import BIF, INI, dos, file_block, harness

try:
    import pty
except ImportError:  # no terminals on this host
    pty = None

TIMEOUT = 20


def read_until(master, proc, wanted, deadline):
    """Reads the terminal's output until wanted shows (or, for None, the program ends)."""
    data = b""
    while time.monotonic() < deadline:
        if wanted is not None and wanted in data:
            break
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            data += os.read(master, 4096)
        elif wanted is None and proc.poll() is not None:
            break
    return data


def wait_for_key_mode(slave, deadline):
    """Waits until setup has switched line editing off to read its key."""
    while time.monotonic() < deadline:
        if not termios.tcgetattr(slave)[3] & termios.ICANON:
            return True
        time.sleep(0.01)
    return False


def run_on_terminal(program, work, check, what, action):
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    deadline = time.monotonic() + TIMEOUT
    proc = subprocess.Popen(program.launcher + [program.program, "/s", "TEST.BIF"], cwd=work,
                            stdin=slave, stdout=slave, stderr=subprocess.PIPE)
    try:
        shown = read_until(master, proc, b"(y/n)? ", deadline)
        check.true(what + ": no question in %r" % shown, shown.endswith(b"(y/n)? "))
        check.true(what + ": line editing never switched off",
                   wait_for_key_mode(slave, deadline))
        action(master, proc)
        rest = read_until(master, proc, None, deadline)
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
    check.equal(what + ": terminal mode afterwards", repr(before),
                repr(termios.tcgetattr(slave)))
    os.close(master)
    os.close(slave)
    return proc.returncode, rest


def main():
    _, program = harness.parse_args()
    if program.host != "posix" or pty is None:
        harness.skip("no POSIX terminal for " + program.host)
    check = harness.Checker()

    def press(key):
        return lambda master, proc: os.write(master, key)

    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        # No Enter follows the key: setup must go on with the key alone.
        status, rest = run_on_terminal(program, work, check, "n", press(b"n"))
        check.true("n: status %d" % status, status == 0)
        check.equal("n: after the question", b"n\r\nDone!\r\n\r\n", rest)

    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "postmail.bat", b"cd \\ICOM\r\n")
        status, rest = run_on_terminal(program, work, check, "Y", press(b"Y"))
        check.true("Y: status %d" % status, status == 0)
        check.true("Y: key echoed once, then the screen cleared: %r" % rest[:20],
                   rest.startswith(b"Y\x1b["))
        check.true("Y: echo block missing from %r" % rest, b"were added to postmail.bat :" in rest)
        check.file(work, "postmail.bat", b"cd \\ICOM\r\n" + file_block())

    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        status, _ = run_on_terminal(program, work, check, "interrupt",
                                    lambda master, proc: proc.send_signal(signal.SIGINT))
        check.true("interrupt: status %d" % status, status == -signal.SIGINT)
    check.finish()


if __name__ == "__main__":
    main()
