#!/usr/bin/env python3
"""A name that opens a device is no file that Harvex reads, under Wine: the configuration,
the capture file, the BIF and the INI at COM1 (Wine's first serial port, as an Icom user's
modem is), AUX, NUL, \\\\.\\COM1 or a host device through Z: are files that cannot be
opened. Each run ends at once with its usual message: the configuration and setup's files
"cannot be found", and a capture file counts as missing (the script is the one a missing
capture file of a name as long gives). POSTMAIL.BAT typed as a device is asked for again.

Before, a read of COM1 waited on the port for ever, and NUL or Z:\\dev\\zero was read as an
empty file, or as one without end.
"""

import os

import configs
import winekit
from configs import config, key_lines
from winekit import check_outcome
from setupkit import (BIF, INI, LOOKED_FOR_BIF, LOOKED_FOR_INI, QUESTION, by_hand, dos, harness,
                      message, path_prompt)

# A run that ends at once takes well under a second under Wine.
TIMEOUT = 10
DEVICES = ["COM1", "AUX", "\\\\.\\COM1", "Z:\\dev\\zero"]


def own_drive(name):
    """For a name on a drive of the machine's own (no HARVEX_DRIVE_ set), the drive line's
    folder (none) and letter."""
    return (None, name[0].upper()) if name[1:2] == ":" else None


def drive_text(name):
    drive = own_drive(name)
    return [configs.drive_line(*drive).rstrip("\n")] if drive else []


def run(program, args, work, stdin=b""):
    return winekit.run(program, args, work, stdin=stdin, timeout=TIMEOUT)


def check_configuration(program, check):
    for name in DEVICES + ["NUL"]:
        with harness.temp_dir() as work:
            check_outcome(check, "configuration %s" % name, run(program, ["/i", name], work), 1,
                          harness.BANNER, configs.not_found(name, own_drive(name)))


def base(name):
    return name.split("\\")[-1]


def check_capture_file(program, check):
    """The script of a device as the capture file is the one of a missing file whose name
    has the same separators and length (so that the script's columns are the same), with
    the device's name (and its last part where the script names only that)."""
    for name in DEVICES + ["COM1.CAP", "NUL"]:
        stand_in = "".join("q" if c.isalnum() else c for c in name)
        scripts = []
        for capfile in (stand_in, name):
            with harness.temp_dir() as work:
                harness.write(work, "harvex.ini", config(key_lines(capfile=capfile)))
                os.mkdir(os.path.join(work, "SCR"))
                what = "capture file %s" % capfile
                check_outcome(check, what, run(program, [], work), 0, harness.BANNER,
                              configs.no_capture(capfile, own_drive(capfile)))
                path = os.path.join(work, "SCR", "harvex.scr")
                scripts.append(harness.read(work, "SCR/harvex.scr") if os.path.exists(path)
                               else b"")
        check.equal("capture file %s: the script" % name,
                    scripts[0].replace(stand_in.encode(), name.encode())
                    .replace(base(stand_in).encode(), base(name).encode()), scripts[1])


def check_setup_files(program, check):
    for name in DEVICES + ["NUL"]:
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            check_outcome(check, "BIF %s" % name, run(program, ["/s", name], work), 1,
                          harness.BANNER,
                          message("Cannot find %s." % name,
                                  "Please check the location of this BIF file and try again.",
                                  LOOKED_FOR_BIF, *drive_text(name)))
            check_outcome(check, "INI %s" % name,
                          run(program, ["/s", "TEST.BIF", "harvex.ini", name], work), 1,
                          harness.BANNER,
                          message("Cannot find %s." % name,
                                  "Please check the location of this INI file and try again.",
                                  LOOKED_FOR_INI, *drive_text(name)))
            check.true("setup with a device: a configuration was made",
                       not os.path.exists(os.path.join(work, "harvex.ini")))


def check_postmail(program, check):
    typed = DEVICES + ["NUL"]
    prompts = b"".join(path_prompt(path) for path in ["postmail.bat"] + typed[:-1])
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        result = run(program, ["/s", "TEST.BIF"], work,
                     stdin=("y" + "\n".join(typed) + "\n").encode())
        check_outcome(check, "POSTMAIL.BAT typed as a device", result, 1,
                      harness.BANNER + QUESTION + b"y" + prompts,
                      by_hand("I couldn't find %s" % typed[-1]))


def main():
    _, program = harness.parse_args()
    if program.host != "wine":
        harness.skip("Windows device names, under Wine")
    check = harness.Checker()
    check_configuration(program, check)
    check_capture_file(program, check)
    check_setup_files(program, check)
    check_postmail(program, check)
    check.finish()


if __name__ == "__main__":
    main()
