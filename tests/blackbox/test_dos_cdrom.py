#!/usr/bin/env python3
"""POSTMAIL.BAT on a drive that DOS opens but cannot write (a CD-ROM drive in DOSBox):
setup's append fails, and so do the steps that take it back (the cut and the write), yet
the file reads back byte for byte as it was; setup says that it left the file as it was
(not that lines may be left at its end), prints the lines to add by hand, and ends with
status 1. DOS only: the other hosts refuse to open such a file for writing at all."""

import os

from setupkit import BIF, INI, QUESTION, by_hand, dos, harness, path_prompt

OLD = b"@echo off\r\nrem the user's own lines\r\n\x1arem after the Ctrl-Z\r\n"


def main():
    _, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("a CD-ROM drive is DOSBox's")
    check = harness.Checker()
    with harness.temp_dir() as work:
        harness.write(work, "ICOM/icom.ini", dos(INI))
        harness.write(work, "ICOM/TEST.BIF", dos(BIF))
        cdrom = os.path.join(work, "disc.cdrom")
        harness.write(cdrom, "POSTMAIL.BAT", OLD)
        status, out, err = program.run(["/s", "TEST.BIF"], os.path.join(work, "ICOM"),
                                       stdin=b"yD:\\POSTMAIL.BAT\r\n",
                                       env={"HARVEX_DRIVE_C": work, "HARVEX_DRIVE_D": cdrom})
        check.true("status %d, expected 1" % status, status == 1)
        check.equal("stdout", harness.BANNER + QUESTION + b"y" + path_prompt("postmail.bat"),
                    out)
        check.equal("stderr", by_hand(
            "I couldn't write all the lines to D:\\POSTMAIL.BAT, so I left it as it was."), err)
        check.file(cdrom, "POSTMAIL.BAT", OLD)
    check.finish()


if __name__ == "__main__":
    main()
