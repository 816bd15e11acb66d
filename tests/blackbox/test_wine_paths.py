#!/usr/bin/env python3
"""Drive-letter paths on Windows: Wine's drive Z: is the root of the host's file system.

The configuration names its script directory, capture file and its own path by Z: paths
into the test's temporary directory, with backslashes, and setup is given its files and a
POSTMAIL.BAT that way; the program runs in another directory, so only the drive-letter
paths can lead to the files. The program's own
directory is also found when it is started by name alone, through the search path.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402
import harness  # noqa: E402
from configs import config, key_lines, corrupted  # noqa: E402
from setupkit import BIF, CONFIG, INI, dos, file_block  # noqa: E402

CAPTURE = b"Welcome\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"


def check_script_directory(program, check):
    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        os.makedirs(work)
        scr = program.folder(os.path.join(root, "ICOM", "SCR"))
        cap = program.folder(os.path.join(root, "ICOM", "CAPTURE.CAP"))
        harness.write(root, "ICOM/CAPTURE.CAP", CAPTURE)
        os.makedirs(os.path.join(root, "ICOM", "SCR"))

        # A fault after the scrdir line leaves "exit 0" where scrdir says.
        harness.write(root, "cfg/broken.ini",
                      config(key_lines(drop=["timeout"], scrdir=scr, capfile=cap)))
        broken = program.folder(os.path.join(root, "cfg", "broken.ini"))
        status, out, err = program.run(["/i", broken], work)
        check.true("broken: exit status %d, expected 1" % status, status == 1)
        check.equal("broken: stdout", harness.BANNER, out)
        check.equal("broken: stderr", corrupted(broken, configs.TIMEOUT_MISSING), err)
        check.file(root, "ICOM/SCR/harvex.scr", configs.EXIT_SCRIPT)

        # A complete run writes the script there, the same as one into a relative scrdir.
        harness.write(root, "cfg/harvex.ini", config(key_lines(scrdir=scr, capfile=cap)))
        status, out, err = program.run(
            ["/i", program.folder(os.path.join(root, "cfg", "harvex.ini"))], work)
        check.true("full: exit status %d, expected 0" % status, status == 0)
        check.equal("full: stdout", harness.BANNER, out)
        check.equal("full: stderr", b"", err)
        os.makedirs(os.path.join(root, "SCR"))
        harness.write(root, "harvex.ini", config(key_lines(capfile=cap)))
        status, _, err = program.run([], root)
        check.true("relative: exit status %d, expected 0" % status, status == 0)
        script = harness.read(root, "ICOM/SCR/harvex.scr")
        check.true("full: the script captures bulletin 3", b"BLT-0.3" in script)
        check.true("full: the script captures again into the capture file's name",
                   b'"CAPTURE.CAP"' in script)
        check.equal("full: the script", harness.read(root, "SCR/harvex.scr"), script)
        check.true("files were written in the working directory", os.listdir(work) == [])


def check_setup_paths(program, check):
    """Setup given the BIF, the configuration and Icom's INI by drive-letter paths, and
    POSTMAIL.BAT typed as one."""
    with harness.temp_dir() as root:
        work = os.path.join(root, "work")
        os.makedirs(work)
        harness.write(root, "ICOM/TEST.BIF", dos(BIF))
        harness.write(root, "ICOM/icom.ini", dos(INI))
        harness.write(root, "ICOM/pm.bat", b"@echo off\r\n")
        icom = program.folder(os.path.join(root, "ICOM"))
        status, out, err = program.run(
            ["/s", icom + "\\TEST.BIF", icom + "\\board.ini", icom + "\\icom.ini"], work,
            stdin=("y " + icom + "\\pm.bat").encode())
        check.true("setup: exit status %d, expected 0" % status, status == 0)
        check.equal("setup: stderr", b"", err)
        check.true("setup: the typed path not echoed",
                   ("added to " + icom + "\\pm.bat :").encode() in out)
        check.file(root, "ICOM/board.ini", CONFIG)
        check.file(root, "ICOM/pm.bat", b"@echo off\r\n" + file_block())
        check.true("setup: files were written in the working directory", os.listdir(work) == [])


def check_found_by_search_path(program, check):
    """Started by name alone, the program asks the host where it is.

    Wine's own launcher hands a program its full path as argument 0, while the command
    interpreter passes on the name as typed; so the program is started through it here.
    """
    with harness.temp_dir() as root:
        bin_dir = os.path.join(root, "bin")
        work = os.path.join(root, "work")
        os.makedirs(work)
        os.makedirs(bin_dir)
        shutil.copy2(program.program, os.path.join(bin_dir, "harvex.exe"))
        harness.write(bin_dir, "harvex.ini", config(key_lines(drop=["timeout"])))
        harness.write(work, "SCR/harvex.scr", configs.OLD_SCRIPT)
        status, out, err = program.run(["/c", "harvex.exe"], work, program="cmd",
                                       env={"WINEPATH": program.folder(bin_dir)})
        check.true("by name: exit status %d, expected 1" % status, status == 1)
        check.equal("by name: stdout", harness.BANNER, out)
        check.equal("by name: stderr", corrupted("harvex.ini", configs.TIMEOUT_MISSING), err)
        check.equal("by name: script", configs.EXIT_SCRIPT, harness.read(work, "SCR/harvex.scr"))


def main():
    _, program = harness.parse_args()
    if program.host != "wine":
        harness.skip("drive letters are Windows paths")
    check = harness.Checker()
    check_script_directory(program, check)
    check_setup_paths(program, check)
    check_found_by_search_path(program, check)
    check.finish()


if __name__ == "__main__":
    main()
