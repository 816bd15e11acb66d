#!/usr/bin/env python3
"""Ctrl-Z at the POSTMAIL.BAT question on a terminal: while setup is stopped the terminal
has its line editing and echo back, and after fg one key without Enter still answers and
is echoed once; at the end the terminal's mode is as before. A Ctrl-Z that the caller
ignores stays ignored.

A stop needs job control as a shell sets it up. A SIGTSTP whose action is the default is
discarded for a process in an orphaned process group, and the group of a session leader
is orphaned; so Harvex must be neither the session leader nor in its group. The test forks a
small shell: it starts a new session, takes the slave side of a pseudo-terminal as its
controlling terminal, and starts Harvex as its child in a process group of its own that
it makes the terminal's foreground group. Harvex's group then has a parent in another
group of the same session and is not orphaned. Typing Ctrl-Z on the master side makes the
terminal send SIGTSTP to that group; the shell sees the stop with waitpid(WUNTRACED),
takes the terminal back, reports to the test through a pipe, and on the test's word
makes Harvex's group the foreground group again and sends it SIGCONT, as fg does. Where
the caller ignores SIGTSTP, the test sends it to Harvex's group itself.
"""

import fcntl
import os
import select
import signal
import termios
import time

from ptykit import LINE_MODE
import ptykit
from setupkit import BIF, INI, dos, harness

WAIT = 20  # seconds to wait for the program at any step
CTRL_Z = b"\x1a"


def run_shell(argv, work, terminal, orders, report, ignore_stop):
    """The forked shell; never returns."""
    try:
        os.setsid()
        # A shell takes the terminal back from a stopped job while in the background.
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        tty = os.open(terminal, os.O_RDWR)
        fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
        pid = os.fork()
        if pid == 0:
            try:
                os.setpgid(0, 0)
                os.tcsetpgrp(tty, os.getpid())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                signal.signal(signal.SIGTSTP,
                              signal.SIG_IGN if ignore_stop else signal.SIG_DFL)
                for fd in (0, 1, 2):
                    os.dup2(tty, fd)
                os.chdir(work)
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)
        try:
            os.setpgid(pid, pid)  # either side may come first; the other then fails
        except OSError:
            pass
        os.tcsetpgrp(tty, pid)
        os.write(report, b"started %d\n" % pid)
        _, status = os.waitpid(pid, os.WUNTRACED)
        while os.WIFSTOPPED(status):
            os.tcsetpgrp(tty, os.getpgrp())
            os.write(report, b"stopped\n")
            os.read(orders, 1)
            os.tcsetpgrp(tty, pid)
            os.killpg(pid, signal.SIGCONT)
            _, status = os.waitpid(pid, os.WUNTRACED)
        os.write(report, b"ended %d\n" % os.waitstatus_to_exitcode(status))
    finally:
        os._exit(0)


class Session(ptykit.Terminal):
    """Setup run by the forked shell on a fresh pseudo-terminal."""

    def __init__(self, program, work, ignore_stop=False):
        super().__init__(WAIT)
        self.reports = b""
        orders_read, self.orders = os.pipe()
        self.report, report_write = os.pipe()
        argv = program.launcher + [program.program, "/s", "TEST.BIF"]
        terminal = os.ttyname(self.slave)
        self.shell = os.fork()
        if self.shell == 0:
            os.close(self.master)
            run_shell(argv, work, terminal, orders_read, report_write, ignore_stop)
        os.close(orders_read)
        os.close(report_write)
        started = self.shell_says()
        self.pid = int(started.split()[1]) if started.startswith(b"started ") else None

    def mode_is(self, line_mode):
        """True once line editing and echo are both on (or both off, for False)."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.line_mode() == (LINE_MODE if line_mode else 0):
                return True
            time.sleep(0.01)
        return False

    def shell_says(self):
        """The shell's next report line (b"started PID", b"stopped" or b"ended STATUS"), or
        b"" on a timeout."""
        deadline = time.monotonic() + WAIT
        while b"\n" not in self.reports:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.report], [], [], left)[0]:
                return b""
            data = os.read(self.report, 64)
            if not data:
                return b""
            self.reports += data
        line, self.reports = self.reports.split(b"\n", 1)
        return line

    def continue_job(self):
        os.write(self.orders, b"c")

    def finish(self):
        """Ends the shell; returns whether the terminal's mode is as before."""
        try:
            os.kill(self.shell, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.shell, 0)
        self.drain()
        restored = self.restored()
        for fd in (self.master, self.slave, self.orders, self.report):
            os.close(fd)
        return restored


def setup_tree(work):
    harness.write(work, "icom.ini", dos(INI))
    harness.write(work, "TEST.BIF", dos(BIF))


def main():
    _, program = harness.parse_args()
    if program.host != "posix" or not hasattr(termios, "TIOCSCTTY"):
        harness.skip("no POSIX terminal for " + program.host)
    check = harness.Checker()
    question = b"(y/n)? "

    with harness.temp_dir() as work:
        setup_tree(work)
        s = Session(program, work)
        check.true("stop: no question in %r" % s.shown, s.read_until(question))
        at = len(s.shown)
        check.true("stop: line editing and echo never switched off", s.mode_is(False))
        s.type(CTRL_Z)
        said = s.shell_says()
        check.equal("stop: the shell's report after Ctrl-Z", b"stopped", said)
        if said == b"stopped":
            check.true("stop: line editing and echo are back while stopped",
                       s.line_mode() == LINE_MODE)
            check.equal("stop: the terminal's mode while stopped", repr(s.before).encode(),
                        repr(termios.tcgetattr(s.slave)).encode())
            s.continue_job()
            check.true("stop: the key mode is not taken again after fg", s.mode_is(False))
            s.type(b"n")  # no Enter: the key alone must answer
            check.equal("stop: the shell's report at the end", b"ended 0", s.shell_says())
        restored = s.finish()
        check.equal("stop: after the question", b"n\r\nDone!\r\n\r\n", s.shown[at:])
        check.true("stop: terminal mode afterwards differs from before", restored)

    # Stopped twice: the first stop must leave the program ready for the next one, which
    # again gives the terminal back as it was.
    with harness.temp_dir() as work:
        setup_tree(work)
        s = Session(program, work)
        check.true("twice: no question in %r" % s.shown, s.read_until(question))
        at = len(s.shown)
        for stop in ("first", "second"):
            check.true("twice: key mode before the %s stop" % stop, s.mode_is(False))
            s.type(CTRL_Z)
            said = s.shell_says()
            check.equal("twice: the shell's report after the %s Ctrl-Z" % stop, b"stopped", said)
            if said != b"stopped":
                break
            check.equal("twice: the terminal's mode during the %s stop" % stop,
                        repr(s.before).encode(), repr(termios.tcgetattr(s.slave)).encode())
            s.continue_job()
        else:
            check.true("twice: the key mode is not taken again after fg", s.mode_is(False))
            s.type(b"n")
            check.equal("twice: the shell's report at the end", b"ended 0", s.shell_says())
        restored = s.finish()
        check.equal("twice: after the question", b"n\r\nDone!\r\n\r\n", s.shown[at:])
        check.true("twice: terminal mode afterwards differs from before", restored)

    # Ignored by the caller, Ctrl-Z neither stops setup nor takes the key it waits for.
    with harness.temp_dir() as work:
        setup_tree(work)
        s = Session(program, work, ignore_stop=True)
        check.true("ignored: no question in %r" % s.shown, s.read_until(question))
        at = len(s.shown)
        check.true("ignored: line editing and echo never switched off", s.mode_is(False))
        # Sent as the terminal sends it for Ctrl-Z, but at once: a typed Ctrl-Z may flush
        # the key typed right behind it from the terminal's input.
        if s.pid is not None:
            os.killpg(s.pid, signal.SIGTSTP)
        s.type(b"n")
        check.equal("ignored: the shell's report", b"ended 0", s.shell_says())
        restored = s.finish()
        check.equal("ignored: after the question", b"n\r\nDone!\r\n\r\n", s.shown[at:])
        check.true("ignored: terminal mode afterwards differs from before", restored)
    check.finish()


if __name__ == "__main__":
    main()
