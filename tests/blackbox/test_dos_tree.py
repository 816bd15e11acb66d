#!/usr/bin/env python3
"""A DOS tree as an emulator's folder holds it: names in capitals, C:\\ICOM\\... paths in
Icom's files, and drive C mapped to the folder by HARVEX_DRIVE_C.

Setup is typed with lower-case names inside the tree and finds ICOM.INI, BIF\\BOARD.BIF and
POSTMAIL.BAT by itself; run mode, started from another folder with the configuration named
by a drive path, writes the script into the tree's SCR folder over the HARVEX.SCR there.
Around it: the exact spelling winning over another, an existing HARVEX.INI stopping setup,
a file removed through another letter case, a letter without a mapping, and a mapped
letter written in lower case. Under Wine the mapping holds a Z:\\ path and Windows matches
letter case itself; the cases that need two spellings of one name are POSIX only.
"""

import os

from setupkit import BIF, CONFIG, INI, dos, echo, file_block, harness, message, replaced
import configs
from configs import config, key_lines

CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"
OLD_BAT = b"@echo off\r\ncd \\ICOM\r\n"


def make_tree(root):
    """Drive C of a DOS machine, as copied from its disk: every name in capitals."""
    harness.write(root, "C/ICOM/ICOM.INI", dos(INI))
    harness.write(root, "C/ICOM/BIF/BOARD.BIF", dos(BIF))
    harness.write(root, "C/ICOM/POSTMAIL.BAT", OLD_BAT)
    harness.write(root, "C/ICOM/CAPTURE.CAP", CAPTURE)
    harness.write(root, "C/ICOM/SCR/HARVEX.SCR", configs.OLD_SCRIPT)
    os.makedirs(os.path.join(root, "work"))


def drive_c(program, root):
    return {"HARVEX_DRIVE_C": program.folder(os.path.join(root, "C"))}


def names_in(root, relative):
    """The names in a folder, in byte order, as one line of bytes for the checker."""
    return " ".join(harness.names(os.path.join(root, relative))).encode()


def check_setup_then_run(program, check):
    with harness.temp_dir() as root:
        make_tree(root)
        env = drive_c(program, root)
        icom = os.path.join(root, "C", "ICOM")
        status, out, err = program.run(["/s", "board.bif"], icom, stdin=b"y", env=env)
        check.true("setup: exit status %d, expected 0" % status, status == 0)
        check.equal("setup: stderr", b"", err)
        check.true("setup: POSTMAIL.BAT found by itself", out.endswith(
            b"y" + echo("postmail.bat") + b"\nDone!\n\n"))
        check.file(root, "C/ICOM/harvex.ini", CONFIG)
        check.file(root, "C/ICOM/POSTMAIL.BAT", OLD_BAT + file_block())
        names = harness.as_named(["BIF", "CAPTURE.CAP", "ICOM.INI", "POSTMAIL.BAT", "SCR",
                                  "harvex.ini"])
        check.equal("setup: the tree's names", " ".join(names).encode(), names_in(root, "C/ICOM"))

        status, out, err = program.run(["/i", "c:\\icom\\harvex.ini"],
                                       os.path.join(root, "work"), env=env)
        check.true("run: exit status %d, expected 0" % status, status == 0)
        check.equal("run: stdout", harness.BANNER, out)
        check.equal("run: stderr", b"", err)
        check.equal("run: one script in SCR", b"HARVEX.SCR", names_in(root, "C/ICOM/SCR"))
        script = harness.read(root, "C/ICOM/SCR/HARVEX.SCR")
        check.true("run: bulletins 3, 5 and 7 captured",
                   all(b'capture "BLT-0.%d"' % n in script for n in (3, 5, 7)))
        check.true("run: the call's capture re-opened", b'capture "CAPTURE.CAP"' in script)
        check.true("run: the capture file keeps its DOS path in the script",
                   b"; Close C:\\ICOM\\CAPTURE.CAP " in script)
        check.equal("run: nothing written in the working folder", b"", names_in(root, "work"))


def check_existing_config_stops_setup(program, check):
    with harness.temp_dir() as root:
        make_tree(root)
        harness.write(root, "C/ICOM/HARVEX.INI", b"mine\r\n")
        status, out, err = program.run(["/s", "board.bif"], os.path.join(root, "C", "ICOM"),
                                       stdin=b"n", env=drive_c(program, root))
        check.true("HARVEX.INI: exit status %d, expected 1" % status, status == 1)
        # DOS has no letter case in names, so there the name is not spelled otherwise.
        spelled = "" if program.host == "dos" else ", spelled HARVEX.INI"
        check.equal("HARVEX.INI: stderr", message(
            "I either can't create harvex.ini or it already exists.",
            "Please delete or rename harvex.ini and try again.",
            "harvex.ini is already there%s." % spelled), err)
        check.file(root, "C/ICOM/HARVEX.INI", b"mine\r\n")
        # DOS keeps one spelling of a name; on the other hosts no second file is made.
        if program.host != "dos":
            check.absent(root, "C/ICOM/harvex.ini")


def check_removed_in_any_case(program, check):
    """Setup removes the configuration it could not complete by the name it was given,
    which reaches the file through folders spelled in capitals."""
    with harness.temp_dir() as root:
        make_tree(root)
        harness.write(root, "C/ICOM/BIF/BOARD.BIF", dos(replaced(BIF, "bmnp", None)))
        status, _, err = program.run(["/s", "board.bif", "c:\\icom\\new.ini"],
                                     os.path.join(root, "C", "ICOM"), stdin=b"n",
                                     env=drive_c(program, root))
        check.true("removed: exit status %d, expected 1" % status, status == 1)
        check.true("removed: the BIF message", b"Cannot read the BIF file correctly." in err)
        check.equal("removed: no configuration left",
                    b"BIF CAPTURE.CAP ICOM.INI POSTMAIL.BAT SCR", names_in(root, "C/ICOM"))


def check_lower_case_drive_in_config(program, check):
    with harness.temp_dir() as root:
        make_tree(root)
        harness.write(root, "work/harvex.ini", config(key_lines(
            capfile="c:\\icom\\capture.cap", scrdir="c:\\icom\\scr")))
        status, _, err = program.run([], os.path.join(root, "work"), env=drive_c(program, root))
        check.true("c: exit status %d, expected 0" % status, status == 0)
        check.equal("c: stderr", b"", err)
        check.equal("c: one script in SCR", b"HARVEX.SCR", names_in(root, "C/ICOM/SCR"))
        script = harness.read(root, "C/ICOM/SCR/HARVEX.SCR")
        check.true("c: the capture file was read", b'capture "BLT-0.7"' in script)


def check_root_of_drive(program, check):
    """C:NAME, with no separator after the colon, is taken from the drive's root."""
    with harness.temp_dir() as root:
        make_tree(root)
        harness.write(root, "C/HARVEX.INI", config(key_lines(
            capfile="C:\\ICOM\\CAPTURE.CAP", scrdir="C:\\ICOM\\SCR")))
        status, _, err = program.run(["/i", "C:harvex.ini"], os.path.join(root, "work"),
                                     env=drive_c(program, root))
        check.true("C:NAME: exit status %d, expected 0" % status, status == 0)
        check.equal("C:NAME: stderr", b"", err)
        check.true("C:NAME: the script written",
                   b"BLT-0.3" in harness.read(root, "C/ICOM/SCR/HARVEX.SCR"))


def check_climb_stays_on_drive(program, check):
    """".." at the root of a drive stays there, as on DOS: a scrdir of C:\\..\\ESCAPE or
    C:..\\ESCAPE is C:\\ESCAPE, never a folder beside the drive's; and a ".." out of a
    folder just below the root leads to the root, C:\\ICOM\\..\\ESCAPE to C:\\ESCAPE."""
    for scrdir in ("C:\\..\\ESCAPE", "C:..\\ESCAPE", "C:\\ICOM\\..\\..\\ESCAPE",
                   "C:\\ICOM\\..\\ESCAPE", "C:ICOM\\..\\ESCAPE"):
        what = "scrdir " + scrdir
        with harness.temp_dir() as root:
            make_tree(root)
            for folder in ("C/ESCAPE", "ESCAPE"):
                os.makedirs(os.path.join(root, folder))
            harness.write(root, "work/harvex.ini", config(key_lines(
                capfile="C:\\ICOM\\CAPTURE.CAP", scrdir=scrdir)))
            status, _, err = program.run([], os.path.join(root, "work"),
                                         env=drive_c(program, root))
            check.true("%s: exit status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stderr", b"", err)
            script = harness.host_path(root, "C/ESCAPE/harvex.scr")
            check.true(what + ": the script written on the drive", os.path.isfile(script)
                       and b"BLT-0.3" in harness.read(root, "C/ESCAPE/harvex.scr"))
            check.equal(what + ": nothing beside the drive", b"", names_in(root, "ESCAPE"))


def check_unmapped_letter(program, check):
    """A letter without a mapping, or with an empty one, names nothing on POSIX: a folder
    named after the drive is never taken for it, and the user is told what to set."""
    with harness.temp_dir() as root:
        make_tree(root)
        work = os.path.join(root, "work")
        harness.write(work, "harvex.ini", config(key_lines(
            capfile="D:\\ICOM\\CAPTURE.CAP", scrdir="D:\\ICOM\\SCR")))
        harness.write(work, "D:/ICOM/CAPTURE.CAP", CAPTURE)
        harness.write(work, "D:/ICOM/SCR/harvex.scr", configs.OLD_SCRIPT)
        env = dict(drive_c(program, root), HARVEX_DRIVE_D="")
        status, _, err = program.run([], work, env=env)
        check.true("D: exit status %d, expected 1" % status, status == 1)
        check.equal("D: stderr",
                    b"D:\\ICOM\\SCR\\harvex.scr is on drive D:,\nbut HARVEX_DRIVE_D does not say "
                    b"which folder that is.\nSet HARVEX_DRIVE_D to the folder that holds drive D: "
                    b"and try again.\n" + harness.HINT + b"\n", err)
        check.file(work, "D:/ICOM/SCR/harvex.scr", configs.OLD_SCRIPT)
        check.file(root, "C/ICOM/SCR/HARVEX.SCR", configs.OLD_SCRIPT)


def check_exact_spelling_wins(program, check):
    """Of several spellings of one name, the one written wins; else the first in byte order."""
    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        for name, scrdir in (("harvex.ini", "EXACT"), ("HARVEX.INI", "UPPER"),
                             ("Harvex.ini", "MIXED")):
            harness.write(work, name, config(key_lines(scrdir=scrdir)))
            os.makedirs(os.path.join(work, scrdir))
        harness.write(work, "CAPTURE.CAP", CAPTURE)
        for typed, scrdir in (("harvex.ini", "EXACT"), ("Harvex.ini", "MIXED"),
                              ("harvex.INI", "UPPER")):
            status, _, _ = program.run(["/i", typed], work)
            wrote = [d for d in ("EXACT", "UPPER", "MIXED")
                     if os.path.exists(os.path.join(work, d, "harvex.scr"))]
            check.equal("%s: loaded from" % typed, scrdir.encode(), " ".join(wrote).encode())
            check.true("%s: exit status %d" % (typed, status), status == 0)
            for d in wrote:
                os.remove(os.path.join(work, d, "harvex.scr"))


def check_exact_spelling_in_every_folder(program, check):
    """The exact spelling wins at a folder inside the path too, not only at the last name;
    and after a folder found in another case, the last name is tried as written first."""
    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        harness.write(work, "harvex.ini", config(key_lines(scrdir="a\\scr")))
        harness.write(work, "CAPTURE.CAP", CAPTURE)
        for folder in ("A/SCR", "A/scr"):
            os.makedirs(os.path.join(work, folder))
        status, _, err = program.run([], work)
        check.true("a\\scr: exit status %d, expected 0" % status, status == 0)
        check.equal("a\\scr: stderr", b"", err)
        check.equal("a\\scr: A/SCR left alone", b"", names_in(work, "A/SCR"))
        check.equal("a\\scr: the script in A/scr", b"harvex.scr", names_in(work, "A/scr"))

    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        harness.write(work, "harvex.ini", config(key_lines(scrdir="a\\scr")))
        harness.write(work, "CAPTURE.CAP", CAPTURE)
        harness.write(work, "A/SCR/HARVEX.SCR", configs.OLD_SCRIPT)
        harness.write(work, "A/SCR/harvex.scr", configs.OLD_SCRIPT)
        status, _, err = program.run([], work)
        check.true("two scripts: exit status %d, expected 0" % status, status == 0)
        check.equal("two scripts: stderr", b"", err)
        check.file(work, "A/SCR/HARVEX.SCR", configs.OLD_SCRIPT)
        check.true("two scripts: harvex.scr replaced",
                   b"BLT-0.3" in harness.read(work, "A/SCR/harvex.scr"))
        check.equal("two scripts: nothing else in A/SCR", b"HARVEX.SCR harvex.scr",
                    names_in(work, "A/SCR"))


def check_mapped_folder_as_it_is(program, check):
    """The folder that HARVEX_DRIVE_C names is taken as it is: in another letter case it is
    another folder, and a backslash in its name is part of that name, no DOS separator."""
    with harness.temp_dir() as root:
        harness.write(root, "C/ICOM/harvex.ini", config(key_lines(
            capfile="C:\\ICOM\\CAPTURE.CAP", scrdir="C:\\ICOM\\SCR")))
        status, out, err = program.run(["/i", "C:\\ICOM\\harvex.ini"], root,
                                       env={"HARVEX_DRIVE_C": os.path.join(root, "c")})
        check.true("folder c: exit status %d, expected 1" % status, status == 1)
        check.equal("folder c: stdout", harness.BANNER, out)
        # The folder in another case is no folder, and the message says which setting.
        check.equal("folder c: stderr",
                    b"HARVEX_DRIVE_C names " + os.path.join(root, "c").encode() +
                    b",\nwhich is not a folder.\nSet HARVEX_DRIVE_C to the folder that holds "
                    b"drive C: and try again.\n" + harness.HINT + b"\n", err)

    with harness.temp_dir() as root:
        drive = os.path.join(root, "dos\\c")
        harness.write(drive, "ICOM/harvex.ini", config(key_lines(
            capfile="C:\\ICOM\\CAPTURE.CAP", scrdir="C:\\ICOM\\SCR")))
        harness.write(drive, "ICOM/CAPTURE.CAP", CAPTURE)
        os.makedirs(os.path.join(drive, "ICOM", "SCR"))
        os.makedirs(os.path.join(root, "work"))
        status, _, err = program.run(["/i", "C:\\ICOM\\harvex.ini"], os.path.join(root, "work"),
                                     env={"HARVEX_DRIVE_C": drive})
        check.true("folder dos\\c: exit status %d, expected 0" % status, status == 0)
        check.equal("folder dos\\c: stderr", b"", err)
        script = os.path.join(drive, "ICOM", "SCR", "harvex.scr")
        check.true("folder dos\\c: the script written there", os.path.isfile(script)
                   and b"BLT-0.3" in harness.read(drive, "ICOM/SCR/harvex.scr"))
        check.equal("folder dos\\c: nothing outside it", b"dos\\c work", names_in(root, "."))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    check_setup_then_run(program, check)
    check_existing_config_stops_setup(program, check)
    check_removed_in_any_case(program, check)
    check_lower_case_drive_in_config(program, check)
    check_root_of_drive(program, check)
    check_climb_stays_on_drive(program, check)
    if program.host == "posix":
        check_unmapped_letter(program, check)
        check_exact_spelling_wins(program, check)
        check_exact_spelling_in_every_folder(program, check)
        check_mapped_folder_as_it_is(program, check)
    check.finish()


if __name__ == "__main__":
    main()
