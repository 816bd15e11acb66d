#!/usr/bin/env python3
"""HARVEX.EXE's heap joins free neighbours: a run that takes and frees strings of many
sizes uses no more of the heap than one that takes a few.

The heap of the DOS program is the room that the 64 KB data segment leaves; a heap that
left each freed block apart would fill with holes too small to use, and a long run would
end in "Out of memory." where a short one works. The test builds HARVEX.EXE once more
with the CMake option HARVEX_DOS_MEMORY_REPORT (it writes "heap peak N, stack peak M" on
handle 2 as it ends) from this source tree, and runs run mode on the example tree in
DOSBox over two capture files: one of a single line, and one of 3,000 lines of every
length from 0 to 300 characters. Each line is read into a string of its own size and
dropped; the heap's peak stays what the short file takes (a few dozen bytes more at
most), where a heap that joined nothing grows by many hundreds.

Runs only with the launcher dosbox and HARVEX.EXE; skipped where the DOS build cannot be
made here (g++-multilib missing).
"""

import os
import random
import re
import shutil
import subprocess
import tempfile

import doskit
from setupkit import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
EXAMPLES = os.path.join(SOURCE, "examples")
TAIL = b"New Bulletin(s): 3 7\r\nMain Board Command? \r\n"
# What the long file may take more than the short one: room for a block's header and
# alignment now and then, far below what holes left apart take.
SLACK = 256


def memory_build(folder):
    """HARVEX.EXE with the memory report, built in folder; None where it cannot be."""
    configured = subprocess.run(
        ["cmake", "-S", SOURCE, "-B", folder,
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "dos.cmake"),
         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DBUILD_TESTING=OFF",
         "-DHARVEX_DOS_MEMORY_REPORT=ON"], capture_output=True)
    if configured.returncode != 0:
        return None
    built = subprocess.run(["cmake", "--build", folder, "--target", "harvex", "-j4"],
                           capture_output=True)
    program = os.path.join(folder, "HARVEX.EXE")
    return program if built.returncode == 0 and os.path.isfile(program) else None


def heap_peak(program, capture):
    with harness.temp_dir() as root:
        harness.copy_tree(EXAMPLES, root)
        icom = os.path.join(root, "ICOM")
        env = {"HARVEX_DRIVE_C": root}
        program.run(["/s", "example.bif"], icom, stdin=b"y", env=env)
        harness.write(icom, "CAPTURE.CAP", capture)
        status, _, err = program.run([], icom, env=env)
    match = re.search(rb"heap peak ([0-9]+), stack peak [0-9]+\n$", err)
    if status != 0 or not match:
        raise RuntimeError("run mode: status %d, no memory report: %r" % (status, err[-200:]))
    return int(match.group(1))


def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    doskit.native_reference(args, program)
    if not shutil.which("cmake"):
        harness.skip("needs cmake")
    check = harness.Checker()
    with tempfile.TemporaryDirectory(prefix="harvex-dos-memory-") as folder:
        built = memory_build(folder)
        if built is None:
            harness.skip("the DOS build with the memory report cannot be made here")
        reporting = harness.Program(built, " ".join(program.launcher))
        lengths = random.Random(1).choices(range(301), k=3000)
        short = heap_peak(reporting, TAIL)
        varied = heap_peak(reporting, b"".join(b"y" * n + b"\r\n" for n in lengths) + TAIL)
    print("heap peak: %d bytes over one line, %d over 3,000 lines" % (short, varied))
    check.true("the heap's peak grew from %d to %d bytes over 3,000 lines of many lengths"
               % (short, varied), varied <= short + SLACK)
    check.finish()


if __name__ == "__main__":
    main()
