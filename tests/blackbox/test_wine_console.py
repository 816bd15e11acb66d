#!/usr/bin/env python3
"""The Windows console under Wine: a key is read without Enter, a typed path with it, and
Ctrl-C ends the program as interrupted.

Wine gives a program started on a terminal a console of its own, which draws on that
terminal with escape sequences; the test reads the text back from that drawing. The files
written from the console must hold the same bytes as when the answers come from a pipe.
"""

import os
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from help_screens import SCREEN_3  # noqa: E402
from setupkit import BIF, CONFIG, INI, dos, file_block, harness  # noqa: E402

try:
    import fcntl
    import pty
    import termios
except ImportError:  # no terminals on this host
    pty = None

TIMEOUT = 30
PROMPT = b"(y/n)?"
PATH_PROMPT = b"postmail.bat):"
# Ctrl-C ends a console program with STATUS_CONTROL_C_EXIT; the host sees its low byte.
INTERRUPTED = 0xC000013A & 0xFF
OLD = b"@echo off\r\n"

_CURSOR_RIGHT = re.compile(rb"\x1b\[(\d*)C")
_OTHER_ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[=>]")


def text_of(drawing):
    """The text the console drew: cursor moves to the right count as blanks."""
    text = _CURSOR_RIGHT.sub(lambda m: b" " * int(m.group(1) or 1), drawing)
    return _OTHER_ESCAPES.sub(b"", text)


def words(drawing):
    return text_of(drawing).split()


def contains(haystack, needle):
    return any(haystack[i:i + len(needle)] == needle
               for i in range(len(haystack) - len(needle) + 1))


def take_terminal():
    """In the child: a session of its own whose controlling terminal is standard input."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Console:
    """The program running on a fresh terminal, with what it has drawn so far."""

    def __init__(self, program, args, work):
        self.master, slave = pty.openpty()
        self.err = tempfile.TemporaryFile()
        env = dict(os.environ, TERM="xterm", WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        # The terminal is the program's controlling one, as in a shell: Ctrl-C reaches it.
        self.proc = subprocess.Popen(program.launcher + [program.program] + args, cwd=work,
                                     stdin=slave, stdout=slave, stderr=self.err, env=env,
                                     preexec_fn=take_terminal)
        os.close(slave)
        self.drawn = b""
        self.deadline = time.monotonic() + TIMEOUT

    def wait_for(self, text, count=1):
        """Reads the drawing until text shows count times (None: until the program ends
        and all it drew is read)."""
        while time.monotonic() < self.deadline:
            if text is not None and text_of(self.drawn).count(text) >= count:
                return True
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.drawn += os.read(self.master, 4096)
                except OSError:
                    break
            elif self.proc.poll() is not None:
                break
        return text is not None and text_of(self.drawn).count(text) >= count

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self):
        """Waits for the end; returns the exit status and the program's standard error."""
        self.wait_for(None)
        if self.proc.poll() is None:
            self.proc.kill()
        status = self.proc.wait()
        os.close(self.master)
        self.err.seek(0)
        return status, harness.strip_wine_noise(self.err.read())


def check_help(program, check):
    with harness.temp_dir() as work:
        console = Console(program, ["/h"], work)
        check.true("help: no first prompt", console.wait_for(PROMPT))
        console.type(b"y")  # no Enter: the key alone goes on
        check.true("help: no second prompt after y", console.wait_for(PROMPT, 2))
        console.type(b"Y")
        status, err = console.finish()
        check.true("help: exit status %d, expected 0" % status, status == 0)
        check.equal("help: stderr", b"", err)
        check.true("help: screen 3 not drawn in %r" % text_of(console.drawn)[-300:],
                   contains(words(console.drawn), SCREEN_3.split()))


def check_interrupt(program, check):
    with harness.temp_dir() as work:
        console = Console(program, ["/h"], work)
        check.true("interrupt: no first prompt", console.wait_for(PROMPT))
        console.type(b"\x03")
        status, _ = console.finish()
        check.true("interrupt: exit status %d, expected %d" % (status, INTERRUPTED),
                   status == INTERRUPTED)
        check.true("interrupt: went on after Ctrl-C",
                   text_of(console.drawn).count(PROMPT) == 1)


def check_setup(program, check):
    """The question answered by a key, the path typed as a line; the same files as piped."""
    results = []
    for how in ("console", "pipe"):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            harness.write(work, "pm.bat", OLD)
            if how == "console":
                console = Console(program, ["/s", "TEST.BIF"], work)
                check.true("setup: no question", console.wait_for(PROMPT))
                console.type(b"y")
                check.true("setup: no path prompt", console.wait_for(PATH_PROMPT))
                console.type(b"pm.bat\r")
                status, err = console.finish()
                typed = words(text_of(console.drawn).split(PATH_PROMPT, 1)[-1])
                check.true("setup: the typed path was not echoed", b"pm.bat" in typed)
            else:
                status, _, err = program.run(["/s", "TEST.BIF"], work, stdin=b"y pm.bat")
            check.true("setup by %s: exit status %d, expected 0" % (how, status), status == 0)
            check.equal("setup by %s: stderr" % how, b"", err)
            results.append({name: harness.read(work, name) for name in sorted(os.listdir(work))})
    console_files, piped_files = results
    check.equal("setup: the files", " ".join(piped_files).encode(),
                " ".join(console_files).encode())
    for name, data in piped_files.items():
        check.equal("setup: %s from the console" % name, data, console_files.get(name, b""))
    check.equal("setup: harvex.ini", CONFIG, console_files.get("harvex.ini", b""))
    check.equal("setup: pm.bat", OLD + file_block(), console_files.get("pm.bat", b""))


def main():
    _, program = harness.parse_args()
    if program.host != "wine" or pty is None:
        harness.skip("the Windows console is run under Wine only")
    check = harness.Checker()
    check_help(program, check)
    check_interrupt(program, check)
    check_setup(program, check)
    check.finish()


if __name__ == "__main__":
    main()
