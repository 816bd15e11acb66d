#!/usr/bin/env python3
"""Help mode on a real terminal: keys are taken without Enter and not echoed twice, and
the terminal's mode is as before when the program ends, also when it is interrupted.

The program runs with its standard streams on the slave side of a pseudo-terminal; the
test types on the master side and reads what the program shows there.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import ptykit  # noqa: E402
from help_screens import MORE, SCREEN_1, SCREEN_2, SCREEN_3  # noqa: E402

WAIT = ptykit.WAIT


def on_terminal(data):
    """Bytes as the master side sees them: the terminal turns each LF into CR LF."""
    return data.replace(b"\n", b"\r\n")


class Session(ptykit.Terminal):
    """One run of the program on a fresh pseudo-terminal."""

    def __init__(self, program, args, work, ignore_sigint=False):
        super().__init__()

        def prepare():
            # Set either way: the test itself may run with SIGINT ignored.
            signal.signal(signal.SIGINT, signal.SIG_IGN if ignore_sigint else signal.SIG_DFL)

        self.process = subprocess.Popen(
            program.launcher + [program.program] + args, cwd=work, stdin=self.slave,
            stdout=self.slave, stderr=self.slave, start_new_session=True, preexec_fn=prepare)

    def waits_for_key(self):
        """True once the terminal has line editing and its own echo off."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if not self.line_mode():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.01)
        return False

    def finish(self):
        """Waits for the end; returns the exit status and whether the mode is as before."""
        try:
            status = self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.drain()
        restored = self.restored()
        os.close(self.master)
        os.close(self.slave)
        return status, restored


def check_paging(program, work, check):
    s = Session(program, ["/h"], work)
    first = on_terminal(harness.BANNER + SCREEN_1)
    check.true("screen 1 with its prompt is shown", s.read_until(first))
    check.true("at the first prompt the terminal is not in line mode with echo",
               s.waits_for_key())
    s.type(b"y")  # no Enter: the key alone must go on to screen 2
    check.true("y alone goes on to screen 2", s.read_until(on_terminal(SCREEN_2)))
    check.true("at the second prompt the terminal is not in line mode with echo",
               s.waits_for_key())
    s.type(b"n")
    status, restored = s.finish()
    check.true("exit status %d after n, expected 0" % status, status == 0)
    check.true("terminal mode restored after help", restored)
    # Between the screens only the echoed y and the clearing of the screen.
    check.true("output starts with screen 1 and the echoed y",
               s.shown.startswith(first + b"y\x1b"))
    # On a terminal the key that ends the help ends its line, so that the shell's prompt
    # starts on a line of its own.
    check.true("output ends with screen 2, the echoed n and a line break",
               s.shown.endswith(on_terminal(SCREEN_2) + b"n\r\n"))
    check.true("no key is echoed twice", s.shown.count(MORE + b"y") == 1
               and s.shown.count(b"n" + MORE) == 0 and not s.shown.endswith(b"nn\r\n"))


def check_all_screens(program, work, check):
    """Two answers y: the screen is cleared once before screen 2 and once before screen 3."""
    s = Session(program, ["/h"], work)
    s.read_until(MORE)
    check.true("waits for the first key", s.waits_for_key())
    s.type(b"y")
    s.read_until(on_terminal(SCREEN_2))
    check.true("waits for the second key", s.waits_for_key())
    s.type(b"Y")
    status, restored = s.finish()
    check.true("exit status %d after screen 3, expected 0" % status, status == 0)
    check.true("terminal mode restored after screen 3", restored)
    # Whatever bytes clear the screen, they stand right after each echoed y and nowhere else.
    first = on_terminal(harness.BANNER + SCREEN_1) + b"y"
    middle = s.shown[len(first):]
    clear_end = middle.find(on_terminal(SCREEN_2))
    clear = middle[:clear_end]
    check.true("the screen is cleared before screen 2", s.shown.startswith(first) and clear)
    check.equal("screen 3 follows screen 2 after the same clearing",
                first + clear + on_terminal(SCREEN_2) + b"Y" + clear + on_terminal(SCREEN_3),
                s.shown)


def check_streams_apart(program, work, check):
    """The line break after the key that ends help follows standard output being a
    terminal, not standard input: keys piped in with the screens on a terminal get it, a
    key typed on a terminal with the screens going to a pipe does not."""
    term = ptykit.Terminal()
    process = subprocess.Popen(program.launcher + [program.program, "/h"], cwd=work,
                               stdin=subprocess.PIPE, stdout=term.slave, stderr=term.slave)
    process.communicate(b"n", timeout=WAIT)
    term.drain()
    check.true("keys piped, screens on a terminal: the line ended after n (%r)"
               % term.shown[-40:], term.shown.endswith(on_terminal(SCREEN_1) + b"n\r\n"))
    os.close(term.master)
    os.close(term.slave)

    term = ptykit.Terminal()
    process = subprocess.Popen(program.launcher + [program.program, "/h"], cwd=work,
                               stdin=term.slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + WAIT
    while term.line_mode() and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    term.type(b"n")
    out, _ = process.communicate(timeout=WAIT)
    check.equal("key typed, screens to a pipe: stdout", harness.BANNER + SCREEN_1 + b"n", out)
    os.close(term.master)
    os.close(term.slave)


def check_enter(program, work, check):
    s = Session(program, ["/h"], work)
    s.read_until(MORE)
    check.true("waits for a key", s.waits_for_key())
    s.type(b"\r")
    status, restored = s.finish()
    check.true("exit status %d after Enter, expected 0" % status, status == 0)
    check.equal("Enter ends the help, echoed and followed by a line break",
                on_terminal(harness.BANNER + SCREEN_1 + b"\n\n"), s.shown)
    check.true("terminal mode restored after Enter", restored)


def check_interrupt(program, work, check):
    s = Session(program, ["/h"], work)
    s.read_until(MORE)
    check.true("waits for a key before the interrupt", s.waits_for_key())
    s.process.send_signal(signal.SIGINT)
    status, restored = s.finish()
    check.true("an interrupt ends the program by SIGINT (status %d)" % status,
               status == -signal.SIGINT)
    check.true("terminal mode restored after an interrupt", restored)


def check_interrupt_ignored(program, work, check):
    """A program started with SIGINT ignored (a background job) goes on waiting."""
    s = Session(program, ["/h"], work, ignore_sigint=True)
    s.read_until(MORE)
    check.true("waits for a key with SIGINT ignored", s.waits_for_key())
    s.process.send_signal(signal.SIGINT)
    time.sleep(0.2)
    check.true("an ignored interrupt does not end the program", s.process.poll() is None)
    s.type(b"n")
    status, restored = s.finish()
    check.true("exit status %d after n, expected 0" % status, status == 0)
    check.true("terminal mode restored after an ignored interrupt", restored)


def main():
    _, program = harness.parse_args()
    if program.host != "posix":
        harness.skip("no pseudo-terminal under " + program.host)
    check = harness.Checker()
    with harness.temp_dir() as work:
        check_paging(program, work, check)
        check_all_screens(program, work, check)
        check_enter(program, work, check)
        check_streams_apart(program, work, check)
        check_interrupt(program, work, check)
        check_interrupt_ignored(program, work, check)
    check.finish()


if __name__ == "__main__":
    main()
