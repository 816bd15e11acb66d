#!/usr/bin/env python3
"""The DOS launcher itself, with a stand-in DOS program (dos_standin.asm, an MZ program
built here with nasm) in place of HARVEX.EXE: what a test gives a run (arguments, the
working directory, standard input, variables, the drives) is what the program sees in
DOS, and what it writes (handles 1 and 2, files, its errorlevel) is what the test gets.
Runs only with the launcher dosbox.
"""

import os
import re
import shutil
import subprocess

from setupkit import harness

HERE = os.path.dirname(os.path.abspath(__file__))


def standin(folder, name="STANDIN.EXE"):
    out = os.path.join(folder, name)
    subprocess.run(["nasm", "-f", "bin", "-o", out, os.path.join(HERE, "dos_standin.asm")],
                   check=True)
    return out


def check_run(check, dos):
    """A tree as the tests make one: drive C with Icom's folder, where the run starts."""
    with harness.temp_dir() as root:
        os.makedirs(os.path.join(root, "C", "ICOM"))
        env = {"HARVEX_DRIVE_C": dos.folder(os.path.join(root, "C")), "HXTEST": "a b"}
        status, out, err = dos.run(["3", "made.txt", "/s", "x.bif"],
                                   os.path.join(root, "C", "ICOM"), stdin=b"y\r\nno end",
                                   env=env)
        check.equal("status", b"3", str(status).encode())
        tail, own, rest = out.split(b"\n", 2)
        check.equal("stdout", b"tail: 3 made.txt /s x.bif", tail)
        check.true("its own path: %r" % own, re.fullmatch(rb"self:[D-Y]:\\STANDIN.EXE", own))
        check.equal("the input copied", b"y\nno end", rest)
        check.equal("stdout as written", b"tail: 3 made.txt /s x.bif\r\n",
                    dos.raw_output[0].split(b"self:")[0])
        check.true("the variable in DOS: %r" % err, b"\nHXTEST=a b\n" in err)
        check.true("stderr ends with the program's line: %r" % err, err.endswith(b"\ndone\n"))
        check.file(root, "C/ICOM/made.txt", b"made\r\n")
        check.true("the file made is in capitals on the host",
                   os.listdir(os.path.join(root, "C", "ICOM")) == ["MADE.TXT"])


def check_own_path(check, dos):
    """The program's own path: a copy inside drive C is named by its DOS path there; one
    in a folder with a long name by the drive of its own."""
    with harness.temp_dir() as root:
        os.makedirs(os.path.join(root, "C", "BIN"))
        os.makedirs(os.path.join(root, "long folder name"))
        env = {"HARVEX_DRIVE_C": os.path.join(root, "C")}
        for where, seen in (("C/BIN", b"C:\\BIN\\HARVEX.EXE"),
                            ("long folder name", b":\\HARVEX.EXE")):
            copy = os.path.join(root, where, "HARVEX.EXE")
            shutil.copy(dos.program, copy)
            status, out, _ = dos.run(["0", "-"], root, program=copy, env=env)
            line = out.split(b"\n")[1]
            check.true("%s: status %d, own path %r" % (where, status, line),
                       status == 0 and line.startswith(b"self:") and line.endswith(seen))


def check_refusals(check, dos):
    """What no DOS command line can hold is refused, never passed on changed."""
    with harness.temp_dir() as root:
        for args in (["a b"], [""], ["a>b"], ["%PATH%"], ["x" * 130]):
            try:
                dos.run(args, root)
                check.true("the argument %r was passed on" % args, False)
            except ValueError:
                pass


def main():
    _, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("the DOS launcher is tested with the launcher dosbox")
    if not shutil.which("nasm"):
        harness.skip("needs nasm")
    check = harness.Checker()
    with harness.temp_dir() as tools:
        dos = harness.Program(standin(tools), " ".join(program.launcher))
        check_run(check, dos)
        check_own_path(check, dos)
        check_refusals(check, dos)
    check.finish()


if __name__ == "__main__":
    main()
