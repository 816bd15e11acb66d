#!/usr/bin/env python3
"""Setup's faults: every message, exit status 1, and no configuration file left behind
(or an existing one left exactly as it was)."""

import os

from configs import needs_line_end, no_key, out_of_order
from setupkit import (BIF, INI, LOOKED_FOR_BIF, LOOKED_FOR_INI, already_there, bif_unreadable,
                      cannot_create, dos, harness, ini_unreadable, message, no_folder, replaced)

BIF_DROPPED = {key: replaced(BIF, key, None) for key in ("desc", "mnam", "bmnp", "scac")}


def not_found(name, kind):
    """Setup's "Cannot find", with the line that says which file it looked for, and where."""
    return message("Cannot find %s." % name,
                   "Please check the location of this %s file and try again." % kind,
                   LOOKED_FOR_BIF if kind == "BIF" else LOOKED_FOR_INI)


def not_bif(name):
    return message("%s does not appear to be a valid BIF." % name,
                   "Please check to see that %s is a valid BIF file and try again." % name)


def not_ini(name):
    return message("%s does not appear to be a valid INI file." % name,
                   "Please check to see that %s is a valid INI file and try again." % name)


GOOD = {"icom.ini": dos(INI), "TEST.BIF": dos(BIF)}
OLD_CONFIG = b"HARVEX1\r\nmy own edits\r\n"

# Each row: what it shows, the files, the arguments after /s, the expected standard error,
# and the configuration file that must be absent afterwards.
CASES = [
    ("BIF in neither place", {"icom.ini": dos(INI), "BIF/OTHER.BIF": dos(BIF)},
     ["TEST.BIF"], not_found("TEST.BIF", "BIF")),
    ("typed directory is kept in the second place",
     {"icom.ini": dos(INI), "BIF/TEST.BIF": dos(BIF)},
     ["nodir\\TEST.BIF"], not_found("nodir\\TEST.BIF", "BIF")),
    ("BIF and INI both missing: only the BIF is named", {}, ["TEST.BIF"],
     not_found("TEST.BIF", "BIF")),
    ("BIF tag in lower case", {"icom.ini": dos(INI), "TEST.BIF": dos(["ibif"] + BIF[1:])},
     ["TEST.BIF"], not_bif("TEST.BIF")),
    ("empty BIF", {"icom.ini": dos(INI), "TEST.BIF": b""}, ["TEST.BIF"], not_bif("TEST.BIF")),
    ("bad BIF found in the BIF directory is named as typed",
     {"icom.ini": dos(INI), "BIF/TEST.BIF": dos(["IBI"])}, ["TEST.BIF"], not_bif("TEST.BIF")),
    ("bad BIF and missing INI: the BIF is tested first", {"TEST.BIF": b"ibif\r\n"},
     ["TEST.BIF"], not_bif("TEST.BIF")),
    ("default INI missing", {"TEST.BIF": dos(BIF)}, ["TEST.BIF"], not_found("icom.ini", "INI")),
    ("named INI missing", GOOD, ["TEST.BIF", "out.ini", "my.ini"], not_found("my.ini", "INI"),
     "out.ini"),
    # The names in the wrong places: the INI taken for the configuration and the
    # configuration for the INI, and Icom's INI of another name typed as the configuration.
    ("the INI's and the configuration's names swapped",
     {"ICOM.INI": dos(INI), "TEST.BIF": dos(BIF)}, ["TEST.BIF", "ICOM.INI", "harvex.ini"],
     not_found("harvex.ini", "INI")),
    ("Icom's INI of another name typed as the configuration",
     {"TERM.INI": dos(INI), "TEST.BIF": dos(BIF)}, ["TEST.BIF", "term.ini"],
     not_found("icom.ini", "INI")),
    ("INI tag in lower case", {"icom.ini": dos(["iini"] + INI[1:]), "TEST.BIF": dos(BIF)},
     ["TEST.BIF"], not_ini("icom.ini")),
    ("INI is a directory", {"TEST.BIF": dos(BIF), "icom.ini/x": b""}, ["TEST.BIF"],
     not_found("icom.ini", "INI")),
    ("configuration directory missing", GOOD, ["TEST.BIF", "nodir\\out.ini"],
     cannot_create("nodir\\out.ini", no_folder("nodir")), "nodir/out.ini"),
    ("scrdir before capfile", {"icom.ini": dos(["IINI", INI[4], INI[2]]), "TEST.BIF": dos(BIF)},
     ["TEST.BIF"], ini_unreadable("icom.ini", out_of_order("scrdir", "capfile"))),
    ("scrdir ends the INI without a line break",
     {"icom.ini": dos(INI[:5], final_break=False), "TEST.BIF": dos(BIF)}, ["TEST.BIF"],
     ini_unreadable("icom.ini", needs_line_end("scrdir"))),
    ("capfile missing from a named INI",
     {"my.ini": dos(replaced(INI, "capfile", None)), "TEST.BIF": dos(BIF)},
     ["TEST.BIF", "out.ini", "my.ini"], ini_unreadable("my.ini", no_key("capfile")), "out.ini"),
    ("BIF without mnam", {"icom.ini": dos(INI), "TEST.BIF": dos(BIF_DROPPED["mnam"])},
     ["TEST.BIF"], bif_unreadable("TEST.BIF", no_key("mnam", "mnbp"))),
    ("BIF without desc", {"icom.ini": dos(INI), "TEST.BIF": dos(BIF_DROPPED["desc"])},
     ["TEST.BIF"], bif_unreadable("TEST.BIF", no_key("desc"))),
    ("BIF without bmnp", {"icom.ini": dos(INI), "TEST.BIF": dos(BIF_DROPPED["bmnp"])},
     ["TEST.BIF"], bif_unreadable("TEST.BIF", no_key("bmnp", "lbmc"))),
    ("BIF without scac, found in the BIF directory",
     {"icom.ini": dos(INI), "BIF/TEST.BIF": dos(BIF_DROPPED["scac"])}, ["TEST.BIF"],
     bif_unreadable("TEST.BIF", no_key("scac", "desc"))),
    ("mnam before mnbp", {"icom.ini": dos(INI), "TEST.BIF": dos(
        BIF[:10] + [BIF[12], BIF[10]] + BIF[13:])}, ["TEST.BIF"],
     bif_unreadable("TEST.BIF", out_of_order("mnam", "mnbp"))),
    ("bmnp ends the BIF without a line break",
     {"icom.ini": dos(INI), "TEST.BIF": dos(BIF, final_break=False)}, ["TEST.BIF"],
     bif_unreadable("TEST.BIF", needs_line_end("bmnp"))),
]


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    for row in CASES:
        what, files, args, stderr = row[:4]
        config = row[4] if len(row) > 4 else "harvex.ini"
        with harness.temp_dir() as work:
            for name, data in files.items():
                harness.write(work, name, data)
            status, out, err = program.run(["/s"] + args, work, stdin=b"y")
            check.true("%s: exit status %d, expected 1" % (what, status), status == 1)
            check.equal(what + ": stdout", harness.BANNER, out)
            check.equal(what + ": stderr", stderr, err)
            check.absent(work, config)
            check.absent(work, "harvex.ini")

    # An existing configuration file stops setup and is left exactly as it was, also the
    # one that an earlier setup wrote.
    with harness.temp_dir() as work:
        for name, data in GOOD.items():
            harness.write(work, name, data)
        harness.write(work, "mine.ini", OLD_CONFIG)
        status, out, err = program.run(["/s", "TEST.BIF", "mine.ini"], work)
        check.true("existing file: status %d" % status, status == 1)
        check.equal("existing file: stderr", cannot_create("mine.ini", already_there("mine.ini")), err)
        check.file(work, "mine.ini", OLD_CONFIG)

        status, _, _ = program.run(["/s", "TEST.BIF"], work, stdin=b"n")
        check.true("first setup: status %d" % status, status == 0)
        first = harness.read(work, "harvex.ini")
        status, out, err = program.run(["/s", "TEST.BIF"], work, stdin=b"n")
        check.true("second setup: status %d" % status, status == 1)
        check.equal("second setup: stdout", harness.BANNER, out)
        check.equal("second setup: stderr", cannot_create("harvex.ini", already_there("harvex.ini")), err)
        check.file(work, "harvex.ini", first)
        check.true("no other file appeared",
                   harness.names(work) == harness.as_named(
                       ["TEST.BIF", "harvex.ini", "icom.ini", "mine.ini"]))
    check.finish()


if __name__ == "__main__":
    main()
