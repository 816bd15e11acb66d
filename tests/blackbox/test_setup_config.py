#!/usr/bin/env python3
"""The configuration file that setup writes, byte for byte, for usable INI and BIF files,
and run mode loading what setup wrote."""

import os

from setupkit import (BIF, CONFIG, FINISH, FIXED_CLOSING, INI, QUESTION, dos, harness,
                      replaced)

LONG_MORP = 'morp="' + "M" * 110 + '"'  # 118 characters: read as 99 and 19

# Icom's own spelling survives: spaces around "=", a missing closing quote, no quotes at
# all, a longer key that begins with the searched one, a line cut at 99 characters.
ODD_BIF = dos([
    "IBIF with more text after the tag",
    "; a comment line",
    'descr = "Odd Board',
    "scac=n",
    'pauc="one" "two"',
    'nomc  ="C"',
    'scap="Scan messages?"',
    'paup="[Pause]"',
    LONG_MORP,
    'mnap="Main Command?"',
    'mnbp="Conf Command?"',
    'mnam="PKT.A.B"',
    'lmmc="Q"',
    'mmnp="Mail Menu?"',
    'facc="J %"',
    'lbmc="G"',
    'bmnp="Bank?"',
    "trailing line",
])
ODD_CONFIG = dos([
    "HARVEX1",
    'version="1.5"',
    'capfile="C:\\ICOM\\CAPTURE.CAP"',
    'scrdir="C:\\ICOM\\SCR"',
    'descr = "Odd Board',
    "scac=n",
    'pauc="one" "two"',
    'nomc  ="C"',
    'scap="Scan messages?"',
    'paup="[Pause]"',
    LONG_MORP[:99],
    'mnap="Main Command?"',
    'mnbp="Conf Command?"',
    'lnbc="A"',
    'lmmc="Q"',
    'mmnp="Mail Menu?"',
    'facc="J %"',
    'lbmc="G"',
    'bmnp="Bank?"',
] + FIXED_CLOSING)


def main():
    _, program = harness.parse_args()
    check = harness.Checker()

    # Each row: what it shows, the files, the arguments after /s, the file written.
    cases = [
        ("plain INI and BIF", {"icom.ini": dos(INI), "TEST.BIF": dos(BIF)}, ["TEST.BIF"],
         "harvex.ini", CONFIG),
        ("BIF found in the BIF directory", {"icom.ini": dos(INI), "BIF/TEST.BIF": dos(BIF)},
         ["TEST.BIF"], "harvex.ini", CONFIG),
        ("BIF with a directory inside the BIF directory",
         {"icom.ini": dos(INI), "BIF/sub/TEST.BIF": dos(BIF)}, ["sub\\TEST.BIF"], "harvex.ini",
         CONFIG),
        ("names of the configuration and the INI given",
         {"my.ini": dos(INI), "TEST.BIF": dos(BIF), "out": {}}, ["TEST.BIF", "out\\h.ini",
                                                                 "my.ini"], "out/h.ini", CONFIG),
        ("configuration name without an INI name", {"icom.ini": dos(INI), "TEST.BIF": dos(BIF)},
         ["TEST.BIF", "board.ini"], "board.ini", CONFIG),
        ("scrdir the INI's last line, with a line break",
         {"icom.ini": dos(INI[:5]), "TEST.BIF": dos(BIF)}, ["TEST.BIF"], "harvex.ini", CONFIG),
        ("odd lines copied as they are", {"icom.ini": dos(INI), "TEST.BIF": ODD_BIF},
         ["TEST.BIF"], "harvex.ini", ODD_CONFIG),
        ("Ctrl-Z after the last line of each file",
         {"icom.ini": dos(INI) + b"\x1acapfile=\"X\"", "TEST.BIF": dos(BIF) + b"\x1a"},
         ["TEST.BIF"], "harvex.ini", CONFIG),
        ("line ends without carriage returns",
         {"icom.ini": dos(INI).replace(b"\r", b""), "TEST.BIF": dos(BIF).replace(b"\r", b"")},
         ["TEST.BIF"], "harvex.ini", CONFIG),
        ("capfile line without a value",
         {"icom.ini": dos(replaced(INI, "capfile", "capfile")), "TEST.BIF": dos(BIF)},
         ["TEST.BIF"], "harvex.ini", CONFIG.replace(b'capfile="C:\\ICOM\\CAPTURE.CAP"',
                                                    b"capfile")),
    ]
    for what, files, args, written, expected in cases:
        with harness.temp_dir() as work:
            for name, data in files.items():
                if isinstance(data, dict):
                    os.makedirs(os.path.join(work, name))
                else:
                    harness.write(work, name, data)
            before = set(harness.names(work))
            status, out, err = program.run(["/s"] + args, work, stdin=b"n")
            check.true("%s: exit status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stdout", harness.BANNER + QUESTION + b"n" + FINISH, out)
            check.equal(what + ": stderr", b"", err)
            check.file(work, written, expected)
            check.true(what + ": no mnam line", b"mnam" not in expected)
            extra = (set(harness.names(work)) - before
                     - set(harness.as_named([os.path.dirname(written) or written])))
            check.true(what + ": unexpected files %s" % sorted(extra), not extra)

    # Run mode takes the file that setup wrote and leaves a script in the script directory.
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(["IINI", 'capfile="CAPTURE.CAP"', 'scrdir="SCR"']))
        harness.write(work, "BIF/TEST.BIF", dos(BIF))
        harness.write(work, "CAPTURE.CAP", dos(["Welcome", "New Bulletin(s): 3 7", "Command?"]))
        os.makedirs(os.path.join(work, "SCR"))
        status, _, err = program.run(["/s", "TEST.BIF"], work, stdin=b"n")
        check.true("setup for run mode: status %d %r" % (status, err), status == 0)
        status, out, err = program.run([], work)
        check.true("run mode: status %d, expected 0" % status, status == 0)
        check.equal("run mode: stdout", harness.BANNER, out)
        check.equal("run mode: stderr", b"", err)
        script_path = harness.host_path(work, "SCR/harvex.scr")
        check.true("run mode: SCR/harvex.scr missing", os.path.isfile(script_path))
        if os.path.isfile(script_path):
            script = harness.read(work, "SCR/harvex.scr")
            check.true("run mode: script starts %r" % script[:20],
                       script.startswith(b"exit 0\r\n") or script.startswith(b";"))
    check.finish()


if __name__ == "__main__":
    main()
