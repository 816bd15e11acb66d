#!/usr/bin/env python3
"""A drive letter that leads nowhere: HARVEX_DRIVE_<L> unset or empty (POSIX only, where
nothing else says what the drive is), or naming a regular file or a missing path (every
host). Wherever Harvex opens, creates or replaces a file by a path on such a drive, it stops
there with a message that names the setting to fix and ends with status 1, leaving every
file as it was (save the one-line script run mode puts in place before reading the capture).

Two paths on such a drive are no reason to stop: a POSTMAIL.BAT path typed at setup's prompt
is one more file that cannot be found, and the capfile and scrdir values setup copies from
icom.ini are text it never opens. On POSIX a folder or file whose name begins with "Q:" in
the current folder is never taken for the drive: every run there has such look-alikes of the
files it names beside it, and they must stay untouched.
"""

import os
import subprocess

from setupkit import (BIF, CONFIG, FINISH, INI, QUESTION, dos, echo, file_block, harness,
                      path_prompt)
import configs
from configs import config, key_lines

TIMEOUT = 60
CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"
OLD_BAT = b"@echo off\r\ncd \\ICOM\r\n"
NOT_A_FOLDER = b"this file is no folder\r\n"

# How HARVEX_DRIVE_<L> is set. Under Wine a letter with no value, or an empty one, is the
# host's own drive, so only the last two lead nowhere on every host.
UNSET, EMPTY, A_FILE, MISSING = "unset", "empty", "a regular file", "a missing folder"
POSIX_SETTINGS = (UNSET, EMPTY, A_FILE, MISSING)
WINE_SETTINGS = (A_FILE, MISSING)


def no_folder_named(path, letter):
    return (("%s is on drive %s:,\nbut HARVEX_DRIVE_%s does not say which folder that is.\n"
             "Set HARVEX_DRIVE_%s to the folder that holds drive %s: and try again.\n"
             % (path, letter, letter, letter, letter)).encode() + harness.HINT + b"\n")


def not_a_folder(value, letter):
    return (("HARVEX_DRIVE_%s names %s,\nwhich is not a folder.\n"
             "Set HARVEX_DRIVE_%s to the folder that holds drive %s: and try again.\n"
             % (letter, value, letter, letter)).encode() + harness.HINT + b"\n")


def look_alikes(letter):
    """Files in the current folder whose names start like a drive path: a program that kept
    "Q:" as part of a relative name would open these."""
    top = letter + ":/ICOM/"
    return {
        top + "HARVEX.INI": config(),
        top + "ICOM.INI": dos(INI),
        top + "BIF/TEST.BIF": dos(BIF),
        top + "CAPTURE.CAP": CAPTURE,
        top + "SCR/harvex.scr": configs.OLD_SCRIPT,
        top + "POSTMAIL.BAT": OLD_BAT,
        letter + ":HARVEX.INI": config(),
    }


class Case:
    """One run: the letter of the drive, the path on it that stops the run (None when the
    run goes on), the arguments, the files in the working folder, standard input, and what
    comes out when it does not stop there: status, stdout after the banner, stderr, and the
    files that change."""

    def __init__(self, what, letter, path, args, files, stdin=b"", status=1, out=b"",
                 err=None, changed=None):
        self.what, self.letter, self.path, self.args = what, letter, path, args
        self.files, self.stdin, self.status, self.out = files, stdin, status, out
        self.err, self.changed = err, changed or {}


CASES = [
    Case("the configuration of run mode", "Q", "Q:\\ICOM\\HARVEX.INI",
         ["/i", "Q:\\ICOM\\HARVEX.INI"], {}),
    Case("the configuration, with a lower-case letter", "Q", "q:\\icom\\harvex.ini",
         ["/i", "q:\\icom\\harvex.ini"], {}),
    Case("the configuration at the drive's root", "Q", "Q:HARVEX.INI",
         ["/i", "Q:HARVEX.INI"], {}),
    # The drive is checked before the one-line script goes in: no script anywhere changes.
    Case("the script", "Q", "Q:\\ICOM\\SCR\\harvex.scr", [],
         {"harvex.ini": config(key_lines(scrdir="Q:\\ICOM\\SCR")), "CAPTURE.CAP": CAPTURE,
          "SCR/harvex.scr": configs.OLD_SCRIPT}),
    # The script is reachable and already holds the one-line script when the capture fails.
    Case("the capture file", "Q", "Q:\\ICOM\\CAPTURE.CAP", [],
         {"harvex.ini": config(key_lines(capfile="Q:\\ICOM\\CAPTURE.CAP")),
          "SCR/harvex.scr": configs.OLD_SCRIPT},
         changed={"SCR/harvex.scr": configs.EXIT_SCRIPT}),
    # The BIF is opened first: the missing icom.ini is never looked for.
    Case("the BIF of setup", "Q", "Q:\\ICOM\\BIF\\TEST.BIF",
         ["/s", "Q:\\ICOM\\BIF\\TEST.BIF"], {}),
    Case("the INI of setup", "Q", "Q:\\ICOM\\ICOM.INI",
         ["/s", "TEST.BIF", "harvex.ini", "Q:\\ICOM\\ICOM.INI"], {"TEST.BIF": dos(BIF)}),
    Case("the configuration setup writes", "Q", "Q:\\ICOM\\HARVEX.INI",
         ["/s", "TEST.BIF", "Q:\\ICOM\\HARVEX.INI"],
         {"TEST.BIF": dos(BIF), "icom.ini": dos(INI)}),
    # Typed POSTMAIL.BAT paths on the drive are asked for again, then a reachable one works.
    Case("POSTMAIL.BAT paths typed on the drive", "Q", None, ["/s", "TEST.BIF"],
         {"TEST.BIF": dos(BIF), "icom.ini": dos(INI), "sub/p.bat": OLD_BAT},
         stdin=b"y Q:\\ICOM\\POSTMAIL.BAT\nq:postmail.bat\nsub\\p.bat\n", status=0,
         out=QUESTION + b"y" + path_prompt("postmail.bat") + path_prompt("Q:\\ICOM\\POSTMAIL.BAT")
         + path_prompt("q:postmail.bat") + echo("sub\\p.bat") + FINISH, err=b"",
         changed={"harvex.ini": CONFIG, "sub/p.bat": OLD_BAT + file_block()}),
    # icom.ini names C:\ICOM\... for the capture and the scripts; setup only copies that.
    Case("C:\\ paths copied from icom.ini", "C", None, ["/s", "TEST.BIF"],
         {"TEST.BIF": dos(BIF), "icom.ini": dos(INI)}, stdin=b"n", status=0,
         out=QUESTION + b"n" + FINISH, err=b"", changed={"harvex.ini": CONFIG}),
]


def run_case(program, check, case, setting):
    what = "%s, HARVEX_DRIVE_%s %s" % (case.what, case.letter, setting)
    name = "HARVEX_DRIVE_" + case.letter
    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        os.makedirs(work)
        files = dict(case.files)
        if program.host == "posix":
            files.update(look_alikes(case.letter))
        for relative, data in files.items():
            harness.write(work, relative, data)
        drive = os.path.join(root, "drive")
        if setting == A_FILE:
            harness.write(root, "drive", NOT_A_FOLDER)
        env = {}
        if setting == EMPTY:
            env[name] = ""
        elif setting in (A_FILE, MISSING):
            env[name] = program.folder(drive)
        before = harness.tree_of(root)

        try:
            status, out, err = program.run(case.args, work, stdin=case.stdin, env=env,
                                           timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            check.true("%s: still running after %d seconds" % (what, TIMEOUT), False)
            return

        if case.path is None:
            status_expected, err_expected = case.status, case.err
        else:
            status_expected = 1
            err_expected = (not_a_folder(env[name], case.letter) if env.get(name)
                            else no_folder_named(case.path, case.letter))
        check.true("%s: exit status %d, expected %d" % (what, status, status_expected),
                   status == status_expected)
        check.equal(what + ": stdout", harness.BANNER + case.out, out)
        check.equal(what + ": stderr", err_expected, err)
        expected = dict(before)
        expected.update({os.path.join("work", *relative.split("/")): data
                         for relative, data in case.changed.items()})
        check.same_tree(what + ": ", expected, harness.tree_of(root))


def main():
    _, program = harness.parse_args()
    if program.host == "dos":
        harness.skip("in DOS a drive letter is a real drive; HARVEX_DRIVE_ is not read")
    check = harness.Checker()
    # "Unset" must mean unset, whatever the environment the tests were started in holds.
    for case in CASES:
        os.environ.pop("HARVEX_DRIVE_" + case.letter, None)
    settings = POSIX_SETTINGS if program.host == "posix" else WINE_SETTINGS
    for case in CASES:
        for setting in settings:
            run_case(program, check, case, setting)
    check.finish()


if __name__ == "__main__":
    main()
