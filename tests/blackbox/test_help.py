#!/usr/bin/env python3
"""Help mode with keys from a pipe: the screens shown for each answer, byte for byte.

Standard output is a pipe here, so no clear-screen bytes may appear between screens.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from help_screens import SCREEN_1, SCREEN_2, SCREEN_3  # noqa: E402

ALL = SCREEN_1 + b"y" + SCREEN_2 + b"y" + SCREEN_3

# Each row: the arguments, the bytes on standard input, what follows the banner.
CASES = [
    (["/h"], b"", SCREEN_1),                       # end of input: no echo, no more
    (["/h"], b"n", SCREEN_1 + b"n"),               # n ends after its echo
    (["/h"], b"\n", SCREEN_1 + b"\n"),             # Enter ends too, echoed
    (["/h"], b"x", SCREEN_1 + b"x"),               # any other letter
    (["/h"], b"yes", SCREEN_1 + b"y" + SCREEN_2 + b"e"),  # one byte per key
    (["/h"], b"yn", SCREEN_1 + b"y" + SCREEN_2 + b"n"),   # y then n: two screens
    (["/h"], b"y", SCREEN_1 + b"y" + SCREEN_2),    # y then end of input
    (["/h"], b"Yn", SCREEN_1 + b"Y" + SCREEN_2 + b"n"),   # capital Y goes on as well
    (["/h"], b"YY", SCREEN_1 + b"Y" + SCREEN_2 + b"Y" + SCREEN_3),  # all three screens
    (["/h"], b"yy", ALL),                          # all three screens
    (["/h"], b"yyyyy", ALL),                       # keys after the last screen are not read
    (["/H"], b"yy", ALL),                          # the option in upper case
    (["/h", "extra", "args"], b"yy", ALL),         # further arguments do not matter
    (["/h", "/i", "my.ini"], b"n", SCREEN_1 + b"n"),  # nor do other options behind it
]


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    for args, stdin, after_banner in CASES:
        with harness.temp_dir() as work:
            status, out, err = program.run(args, work, stdin)
            what = "%s with input %r: " % (" ".join(args), stdin)
            check.true(what + "exit status %d, expected 0" % status, status == 0)
            check.equal(what + "stdout", harness.BANNER + after_banner, out)
            check.equal(what + "stderr", b"", err)
            check.true(what + "files were written", os.listdir(work) == [])
    if program.host == "posix":
        # A key from a pipe takes one byte: what follows is left to the next reader.
        done = subprocess.run(["sh", "-c", '"$0" /h; cat', program.program], input=b"nrest",
                              capture_output=True, timeout=60)
        check.equal("stdout of harvex /h; cat", harness.BANNER + SCREEN_1 + b"nrest", done.stdout)
        done = subprocess.run(["sh", "-c", '"$0" /h; cat', program.program], input=b"yyrest",
                              capture_output=True, timeout=60)
        check.equal("stdout of harvex /h; cat after all screens", harness.BANNER + ALL + b"rest",
                    done.stdout)
    check.finish()


if __name__ == "__main__":
    main()
