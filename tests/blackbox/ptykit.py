"""A pseudo-terminal for the tests that run the program on a real terminal: the program's
side (the slave) and the test's side (the master), where the test types and reads."""

import os
import select
import termios
import time

LFLAG = 3  # index of the local modes in a termios attribute list
LINE_MODE = termios.ICANON | termios.ECHO
WAIT = 10  # seconds to wait for the program at any step, unless a test says otherwise


class Terminal:
    """A fresh pseudo-terminal, its mode as it was made, and what the program showed."""

    def __init__(self, wait=WAIT):
        self.wait = wait
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.shown = b""

    def read_until(self, ending):
        """Reads what the program shows until it ends with ending; False on a timeout."""
        deadline = time.monotonic() + self.wait
        while not self.shown.endswith(ending):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return False
            self.shown += os.read(self.master, 4096)
        return True

    def line_mode(self):
        """Whether line editing and echo are on (LINE_MODE), off (0), or neither."""
        return termios.tcgetattr(self.slave)[LFLAG] & LINE_MODE

    def type(self, keys):
        os.write(self.master, keys)

    def drain(self):
        """Reads what is left to show once the program has ended."""
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                break
            if not data:
                break
            self.shown += data

    def restored(self):
        """Whether the terminal's mode is the one it was made with."""
        return termios.tcgetattr(self.slave) == self.before
