#!/usr/bin/env python3
"""A NUL byte inside a path from the configuration file names no file.

A damaged configuration can hold a NUL in a value. The host would end the path there and
take the shorter name, another file: a scrdir of BIF\\BOARD.BIF followed by a NUL would
empty the board file and write the script over it. Such a path must fail as a file that is
not there: the script directory cannot be written (status 1, the folder named as missing, the board file as it
was), and a capture file cannot be read (the script holds no bulletin of the shorter name's
file). The same on every host.
"""

from setupkit import BIF, dos, harness
import configs
from configs import config, key_lines

CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"


def main():
    _, program = harness.parse_args()
    check = harness.Checker()

    with harness.temp_dir() as work:
        harness.write(work, "BIF/BOARD.BIF", dos(BIF))
        harness.write(work, "CAPTURE.CAP", CAPTURE)
        harness.write(work, "harvex.ini", config(key_lines(scrdir="BIF\\BOARD.BIF\0")))
        status, out, err = program.run([], work)
        check.true("scrdir: exit status %d, expected 1" % status, status == 1)
        check.equal("scrdir: stdout", harness.BANNER, out)
        check.equal("scrdir: stderr", configs.script_fault("no folder", "BIF\\BOARD.BIF\0\\harvex.scr"),
                    err)
        check.file(work, "BIF/BOARD.BIF", dos(BIF))

    with harness.temp_dir() as work:
        harness.write(work, "CAPTURE.CAP", CAPTURE)
        harness.write(work, "SCR/harvex.scr", configs.OLD_SCRIPT)
        harness.write(work, "harvex.ini", config(key_lines(capfile="CAPTURE.CAP\0.OLD")))
        status, out, err = program.run([], work)
        check.true("capfile: exit status %d, expected 0" % status, status == 0)
        check.equal("capfile: stderr", configs.no_capture("CAPTURE.CAP\0.OLD"), err)
        script = harness.read(work, "SCR/harvex.scr")
        check.true("capfile: the include entry captured", b'capture "BLT-0.5"' in script)
        check.true("capfile: nothing taken from CAPTURE.CAP",
                   b"BLT-0.3" not in script and b"BLT-0.7" not in script)
        check.file(work, "CAPTURE.CAP", CAPTURE)

    check.finish()


if __name__ == "__main__":
    main()
