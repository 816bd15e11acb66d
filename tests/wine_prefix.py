#!/usr/bin/env python3
"""Makes the Wine prefix of a test run ready before the cases run in parallel.

The first program started in a new prefix creates it, which takes a few seconds; cases
started together would otherwise race to create the same prefix. This runs the program
once, showing its help screen and answering the first question with end of input.
"""

import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Creating a prefix on a slow machine may take a while; later runs take well under a second.
PREFIX_TIMEOUT = 280


def main():
    _, program = harness.parse_args()
    with harness.temp_dir() as work:
        status, out, err = program.run(["/h"], work, timeout=PREFIX_TIMEOUT)
    if status != 0 or not out.startswith(harness.BANNER):
        sys.stderr.write("the program did not start under %s: status %d\n%s%s"
                         % (" ".join(program.launcher), status, out.decode(errors="replace"),
                            err.decode(errors="replace")))
        sys.exit(1)
    print("ready")


if __name__ == "__main__":
    main()
