#!/usr/bin/env python3
"""While the Windows build writes a file, what another Windows program may do to it and to
its folders, under Wine.

The folder that takes the script is held open from its check until the script is in
place, and so is every folder above it, none sharing its deletion: another program cannot
rename the script's folder, nor the folder that holds that one, meanwhile; nor the folder
that takes setup's configuration while that is written. strace holds the run at each write
of its temporary file while a helper of the tests' own (wine_helper.c) tries MoveFileExW;
a POSIX rename is not stopped by a Windows sharing mode, so every rename tried is a Windows
program's. The temporary script gives others no rights even in a folder that passes rights
on to everyone.

A script that another program holds open without sharing its deletion cannot be replaced:
the run ends with status 1 and "Cannot write ...", and the script stays as it was. Shared
for deletion, it is replaced as usual.
"""

import os
import re
import shutil
import stat

import configs
import winekit
from winekit import check_outcome
from setupkit import BIF, CONFIG, INI, dos, harness

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD = harness.read(os.path.join(CASE, "in"), os.path.join("SCR", "harvex.scr"))
# Rights that a folder passes on to everyone, for its files and folders alike.
PASSED_TO_EVERYONE = re.compile(r"\(A;OICI;[^;]*;;;WD\)")


def run_tree(work, scrdir="SCR"):
    """The full run's input, its script folder at scrdir (a relative folder)."""
    harness.copy_tree(os.path.join(CASE, "in"), work)
    config = os.path.join(work, "harvex.ini")
    with open(config, "rb") as f:
        data = f.read()
    with open(config, "wb") as f:
        f.write(data.replace(b'scrdir="SCR"', ('scrdir="%s"' % scrdir).encode()))
    if scrdir != "SCR":
        target = os.path.join(work, *scrdir.split("\\"))
        os.makedirs(os.path.dirname(target))
        shutil.move(os.path.join(work, "SCR"), target)


def try_renames(program, helper, check, what, work, folders):
    """Each folder (relative to work) must stay where it is: its rename fails."""
    for folder in folders:
        path = os.path.join(work, *folder.split("\\"))
        status, line = helper.run("move", program.folder(path), program.folder(path + "-moved"))
        check.true("%s: %s was renamed while the run held it (%s)" % (what, folder, line),
                   status != 0)
        check.true("%s: %s is gone" % (what, folder), os.path.isdir(path))


def check_script_folders(program, helper, check):
    """The script's folder and the one above it, while the run writes the script."""
    what = "the script's folders while it is written"
    with harness.temp_dir() as work, winekit.wine_server(program):
        run_tree(work, "A\\SCR")
        run = winekit.HeldRun(program, [], work, os.path.join(work, "A", "SCR", "HRVXSCR.$$$"))
        seen = run.wait_for_file()
        check.true(what + ": the temporary script never seen", seen is not None)
        if seen is not None:
            try_renames(program, helper, check, what, work, ["A\\SCR", "A"])
        status, out = run.finish()
        check_outcome(check, what, (status, out, b""), 0, harness.BANNER)
        check.file(work, "A/SCR/harvex.scr", FULL)


def check_setup_folder(program, helper, check):
    """The folder that takes setup's configuration, while it is written."""
    what = "setup's folder while its configuration is written"
    with harness.temp_dir() as work, winekit.wine_server(program):
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        os.mkdir(os.path.join(work, "cfg"))
        run = winekit.HeldRun(program, ["/s", "TEST.BIF", "cfg\\harvex.ini"], work,
                              os.path.join(work, "cfg", "HRVXINI.$$$"), stdin=b"n")
        seen = run.wait_for_file()
        check.true(what + ": the temporary file never seen", seen is not None)
        if seen is not None:
            try_renames(program, helper, check, what, work, ["cfg"])
        status, out = run.finish()
        check.true("%s: exit status %s, expected 0" % (what, status), status == 0)
        check.true(what + ": stdout", out.startswith(harness.BANNER))
        check.file(work, "cfg/harvex.ini", CONFIG)


def check_temporary_rights(program, helper, check):
    """The temporary script gives others nothing in a folder that passes every right on
    to everyone (Wine shows a folder's mode 0777 so)."""
    what = "the temporary script in a folder open to everyone"
    with harness.temp_dir() as work, winekit.wine_server(program):
        run_tree(work)
        folder = os.path.join(work, "SCR")
        os.chmod(folder, 0o777)
        _, rights = helper.run("acl", program.folder(folder))
        check.true("%s: the folder passes no rights on to everyone: %s" % (what, rights),
                   PASSED_TO_EVERYONE.search(rights) is not None)
        run = winekit.HeldRun(program, [], work, os.path.join(folder, "HRVXSCR.$$$"))
        seen = run.wait_for_file()
        check.true(what + ": never seen", seen is not None)
        if seen is not None:
            bits = stat.S_IMODE(seen.st_mode)
            check.true("%s: bits %03o, expected none for others" % (what, bits),
                       bits & 0o007 == 0)
        status, out = run.finish()
        check_outcome(check, what, (status, out, b""), 0, harness.BANNER)
        check.file(work, "SCR/harvex.scr", FULL)


def check_script_held_open(program, helper, check):
    """A script open in another program is replaced only when that program shares its
    deletion."""
    # Each row: what it shows, how the other program shares the script, and the script
    # after the run, or None where the run must fail as for a script it may not write.
    rows = [
        ("script held open without sharing its deletion", "rw", None),
        ("script held open, its deletion shared", "rwd", FULL),
    ]
    for what, share, script in rows:
        with harness.temp_dir() as work:
            run_tree(work)
            path = os.path.join(work, "SCR", "harvex.scr")
            with helper.holding(program.folder(path), share) as held:
                check.true(what + ": the helper could not open it", held)
                result = winekit.run(program, [], work)
            fault = b"" if script else configs.script_fault("not permitted", "SCR\\harvex.scr")
            check_outcome(check, what, result, 0 if script else 1, harness.BANNER, fault)
            check.file(work, "SCR/harvex.scr", script or OLD)
            check.true(what + ": a temporary file is left",
                       os.listdir(os.path.join(work, "SCR")) == ["harvex.scr"])


def main():
    _, program = harness.parse_args()
    if program.host != "wine":
        harness.skip("Windows sharing modes, under Wine")
    check = harness.Checker()
    with harness.temp_dir() as tools:
        helper = winekit.Helper(program, tools)
        if helper.exe is None:
            harness.skip("no MinGW-w64 compiler for the tests' helper")
        check_script_held_open(program, helper, check)
        if winekit.can_trace():
            check_script_folders(program, helper, check)
            check_setup_folder(program, helper, check)
            check_temporary_rights(program, helper, check)
        else:
            print("left out: the folders and the temporary file while a run writes "
                  "(strace cannot trace here)")
    check.finish()


if __name__ == "__main__":
    main()
