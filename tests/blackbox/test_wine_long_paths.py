#!/usr/bin/env python3
"""Paths longer than MAX_PATH (260 characters) on Windows, under Wine: a deep folder works
as a short one.

Drive C is set (HARVEX_DRIVE_C) to a deep folder: one where the script's folder is just
short of MAX_PATH and the script beyond it, and one where every path is far beyond it,
named plainly or in the "\\\\?\\" form. The run reads its configuration there and replaces
its script there; setup reads its BIF and INI there and writes its configuration there.

Wine takes no path whose host path (the part below Z:) is not well within the host's
PATH_MAX, 4096 bytes (a script at 4,042 bytes was written, one at 4,043 was not). With
drive C set to a folder that leaves room for the script's folder and not for the script,
the run ends with "... is a longer path than Windows can hold." and writes nothing; setup
refuses a configuration name there as a name longer than the folder can hold, and makes
nothing.
"""

import os

from setupkit import BIF, CONFIG, INI, NAME_TOO_LONG, cannot_create, dos, harness
import winekit  # noqa: E402  (after setupkit, which makes harness importable)
from winekit import check_outcome

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD = harness.read(os.path.join(CASE, "in"), os.path.join("SCR", "harvex.scr"))
# The host's longest path, its final NUL byte included.
PATH_MAX = 4096
# A folder name of the most that a configuration line leaves room for in scrdir="C:\...".
SCRDIR_NAME = "s" * 88


def deep_folder(root, length):
    """A folder below root whose host path is `length` bytes long, made of names of at most
    200 bytes."""
    path = root
    while len(path) < length:
        path = os.path.join(path, "d" * min(200, length - len(path) - 1))
    os.makedirs(path)
    return path


def config_with(scrdir):
    with open(os.path.join(CASE, "in", "harvex.ini"), "rb") as f:
        return f.read().replace(b'scrdir="SCR"', ('scrdir="%s"' % scrdir).encode())


def run(program, args, work, drive, stdin=b""):
    return winekit.run(program, args, work, stdin=stdin, env={"HARVEX_DRIVE_C": drive})


def check_deep_folder(program, check):
    """Everything on a drive whose folder is deep: the script's folder just short of
    MAX_PATH and the script beyond it, or all of them far beyond it."""
    # Each row: how long the drive's host path is, and how its setting names it.
    rows = [(249, "plain"), (600, "plain"), (600, "\\\\?\\")]
    for length, form in rows:
        with harness.temp_dir() as work:
            deep = deep_folder(work, length)
            drive = program.folder(deep)
            if form != "plain":
                drive = form + drive
            harness.copy_tree(os.path.join(CASE, "in"), work)
            os.rename(os.path.join(work, "SCR"), os.path.join(deep, "SCR"))
            harness.write(deep, "harvex.ini", config_with("C:\\SCR"))
            what = "the run on a drive %d deep (%s)" % (length, form)
            check_outcome(check, what, run(program, ["/i", "C:\\harvex.ini"], work, drive), 0,
                          harness.BANNER)
            check.file(deep, "SCR/harvex.scr", FULL)
            check.true(what + ": no other file in the script's folder",
                       os.listdir(os.path.join(deep, "SCR")) == ["harvex.scr"])

            what = "setup on a drive %d deep (%s)" % (length, form)
            harness.write(deep, "TEST.BIF", dos(BIF))
            harness.write(deep, "icom.ini", dos(INI))
            status, out, err = run(program, ["/s", "C:\\TEST.BIF", "C:\\board.ini", "C:\\icom.ini"],
                                   work, drive, stdin=b"n")
            check.true("%s: exit status %s, expected 0" % (what, status), status == 0)
            check.equal(what + ": stderr", b"", err)
            check.file(deep, "board.ini", CONFIG)


def check_beyond_the_host(program, check):
    """A script, or setup's configuration, in a folder whose files' paths the host
    cannot take."""
    with harness.temp_dir() as work:
        # The drive's folder leaves room for the script's folder, not for the script.
        drive = deep_folder(os.path.join(work, "deep"), PATH_MAX - len(SCRDIR_NAME) - 8)
        folder = os.path.join(drive, SCRDIR_NAME)
        os.mkdir(folder)
        script = os.path.join(folder, "harvex.scr")
        check.true("the script's host path is only %d bytes" % len(script),
                   len(script) >= PATH_MAX)
        harness.copy_tree(os.path.join(CASE, "in"), work)
        harness.write(drive, "harvex.ini", config_with("C:\\" + SCRDIR_NAME))
        what = "a script beyond the host's longest path"
        name = "C:\\%s\\harvex.scr" % SCRDIR_NAME
        fault = ("%s is a longer path than Windows can hold.\n"
                 "Please give scrdir a shorter folder in C:\\harvex.ini.\n" % name).encode()
        check_outcome(check, what,
                      run(program, ["/i", "C:\\harvex.ini"], work, program.folder(drive)), 1,
                      harness.BANNER, fault + harness.HINT + b"\n")
        check.true(what + ": something was written", os.listdir(folder) == [])

        what = "setup's configuration beyond the host's longest path"
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "icom.ini", dos(INI))
        name = "C:\\%s\\harvex.ini" % SCRDIR_NAME
        check_outcome(check, what,
                      run(program, ["/s", "TEST.BIF", name], work, program.folder(drive)), 1,
                      harness.BANNER, cannot_create(name, NAME_TOO_LONG))
        check.true(what + ": something was written", os.listdir(folder) == [])


def main():
    _, program = harness.parse_args()
    if program.host != "wine":
        harness.skip("Windows paths longer than MAX_PATH, under Wine")
    check = harness.Checker()
    check_deep_folder(program, check)
    check_beyond_the_host(program, check)
    check.finish()


if __name__ == "__main__":
    main()
