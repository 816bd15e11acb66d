#!/usr/bin/env python3
"""HARVEX.EXE leaves DOS's interrupt vectors as it found them, by every way it ends.

Harvex puts its own handlers on int 1Bh (the BIOS's Ctrl-Break), int 23h (Ctrl-C) and
int 24h (critical errors). DOS puts 23h and 24h back itself when a program ends; 1Bh is
the program's to put back, or the next Ctrl-Break after it jumps into memory that is no
longer Harvex's. The tests' DOS runner (dos_runner.asm) reads the three vectors before
and after every run and writes a line for each one that changed, so that every DOS run
of every test checks it; this test runs the ways of ending side by side:

- run mode that writes its script, and run mode that ends with a fault's message block;
- an option that is not known (an error exit before any file is read);
- help read to its end, and setup answered y and n;
- setup given the byte 03h (Ctrl-C) on redirected input: a key from a file is read as a
  stream, so it is a key that is not y, and no break;
- and, to show that the runner sees it at all, a DOS program of the test's own that
  leaves int 1Bh on a handler of its own.

The breaks at the console (Ctrl-C and Ctrl-Break) end through the same runner, given the
console as its handles, in test_dos_console.py and test_second_dos.py.

Runs only with the launcher dosbox and HARVEX.EXE; a stand-in program is skipped.
"""

import os
import subprocess

import doskit
from setupkit import BIF, INI, dos, harness

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "cases", "run-full-script")

# A program that takes int 1Bh and ends without putting it back.
LEAVES_VECTOR = """\
        org 100h
        mov ax, 251Bh
        mov dx, handler
        int 21h
        mov ax, 4C00h
        int 21h
handler:
        iret
"""


def run_tree(work):
    harness.copy_tree(os.path.join(CASE, "in"), work)


def setup_tree(work):
    harness.write(work, "icom.ini", dos(INI))
    harness.write(work, "TEST.BIF", dos(BIF))
    harness.write(work, "POSTMAIL.BAT", b"@echo off\r\ncd \\ICOM\r\n")


def no_config(work):
    harness.write(work, "CAP/BBS1.CAP", b"")


# What is run, the tree it runs in, its input, and the errorlevel it ends with.
ENDINGS = [
    ("run mode that writes its script", [], run_tree, b"", 0),
    ("run mode with no configuration (a message block)", [], no_config, b"", 1),
    ("an option that is not known", ["/q"], no_config, b"", 1),
    ("help read to its end", ["/h"], no_config, b"yy", 0),
    ("setup answered y", ["/s", "TEST.BIF"], setup_tree, b"y", 0),
    ("setup answered n", ["/s", "TEST.BIF"], setup_tree, b"n", 0),
    ("setup given 03h on redirected input", ["/s", "TEST.BIF"], setup_tree, b"\x03", 0),
]


def check_endings(check, program):
    for what, args, make, stdin, level in ENDINGS:
        with harness.temp_dir() as work:
            make(work)
            try:
                status, _, _ = program.run(args, work, stdin=stdin)
            except RuntimeError as e:
                check.failures.append("%s: %s" % (what, str(e).splitlines()[0]))
                continue
        check.true("%s: errorlevel %d, expected %d" % (what, status, level), status == level)


def check_runner_sees_it(check, program):
    with harness.temp_dir() as work:
        source = os.path.join(work, "leaves.asm")
        harness.write(work, "leaves.asm", LEAVES_VECTOR.encode())
        subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(work, "LEAVES.COM"), source],
                       check=True)
        try:
            program.run([], work, program=os.path.join(work, "LEAVES.COM"))
            said = ""
        except RuntimeError as e:
            said = str(e)
    check.true("a program that leaves int 1Bh changed passes the runner (%r)" % said[:200],
               "int 1Bh not put back: " in said)


def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    doskit.native_reference(args, program)
    check = harness.Checker()
    check_endings(check, program)
    check_runner_sees_it(check, program)
    check.finish()


if __name__ == "__main__":
    main()
