#!/usr/bin/env python3
"""Runs a DOS test program of the DOS build (a .EXE beside HARVEX.EXE) in a DOSBox of its
own, as the black-box tests run HARVEX.EXE, and passes on its status and what it wrote.
Skipped (status 77) where there is no DOSBox or no nasm for the runner.
Usage: run_in_dos.py PROGRAM.EXE [--dosbox dosbox]
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--dosbox", default="dosbox")
    args = parser.parse_args()
    for tool in (args.dosbox, "nasm"):
        if shutil.which(tool) is None:
            harness.skip("needs %s" % tool)
    program = harness.Program(args.program, args.dosbox)
    with tempfile.TemporaryDirectory(prefix="harvex-dostest-") as work:
        status, out, err = program.run([], work, timeout=240)
    sys.stdout.buffer.write(out + err)
    return status


if __name__ == "__main__":
    sys.exit(main())
