#!/usr/bin/env python3
"""What a user reads on an 80-column screen, where a line of 80 characters or more wraps
mid-word (a DOS screen, a console window as it opens).

Every message block Harvex prints is made here once, on the example tree that the README
sets up (drive C: holds ICOM, whose ICOM.INI names C:\\ICOM\\CAPTURE.CAP and C:\\ICOM\\SCR,
with the board's EXAMPLE.BIF), and every line of what it prints, banner and messages alike,
must keep to 79 columns with the example's names: the folder given for drive C: is counted
as /home/user/dos, so that only a longer path or value of the user's own can make a line
longer. Setup's lines of the POSTMAIL.BAT block are the batch file's own and are not
counted.

Each row also shows what the user must be told: the Icom INI typed as the configuration is
never to be deleted, a wrong drive folder is named beside the folder that is not there, a
capture file not found is told, a key line out of order says so.
"""

import os
import shutil

import configs
from setupkit import harness

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples")
# A drive folder as a user's might be, in place of the test's own temporary folder.
EXAMPLE_DRIVE = "/home/user/dos"
WIDTH = 79
# The lines that setup adds to POSTMAIL.BAT, shown as they go into the file.
BATCH_LINE = ("rem ", "if not exist ", "pkzip ", "if not errorlevel ", ":")


def example_tree(work):
    """The example tree on drive C: (work), with the configuration that setup writes."""
    shutil.copytree(os.path.join(EXAMPLES, "ICOM"), os.path.join(work, "ICOM"))
    return os.path.join(work, "ICOM")


def set_up(program, icom):
    """Setup for the example board, answered n, as the README's demo does before run mode."""
    status, _, err = program.run(["/s", "EXAMPLE.BIF"], icom, stdin=b"n",
                                 env=drive_c(program, os.path.dirname(icom)))
    if status != 0:
        raise SystemExit("setup of the example failed: %r" % err)


def drive_c(program, work):
    return {"HARVEX_DRIVE_C": program.folder(work)}


def config_name(icom):
    """The configuration as setup spelled it (in capitals on DOS)."""
    return next(name for name in os.listdir(icom) if name.lower() == "harvex.ini")


def config_lines(icom):
    return harness.read(icom, config_name(icom)).decode("latin-1").split("\r\n")


def edited_config(icom, change):
    """Rewrites harvex.ini with its lines changed by change(lines)."""
    lines = change(config_lines(icom)[:-1])
    harness.write(icom, config_name(icom), ("\r\n".join(lines) + "\r\n").encode("latin-1"))


def swap(first, second):
    def change(lines):
        a = next(i for i, l in enumerate(lines) if l.startswith(first + "="))
        b = next(i for i, l in enumerate(lines) if l.startswith(second + "="))
        lines[a], lines[b] = lines[b], lines[a]
        return lines
    return change


def script_on_drive_q(icom):
    edited_config(icom, lambda lines: [l.replace("C:\\ICOM\\SCR", "Q:\\ICOM\\SCR")
                                       for l in lines])


def no_capture(icom):
    os.remove(os.path.join(icom, "CAPTURE.CAP"))


def no_script_folder(icom):
    shutil.rmtree(os.path.join(icom, "SCR"))


def folder_at_script(icom):
    os.makedirs(os.path.join(icom, "SCR", "harvex.scr"))


def include_after_exclude(icom):
    edited_config(icom, swap("include", "exclude"))


def no_line_end(icom):
    data = harness.read(icom, config_name(icom))
    harness.write(icom, config_name(icom), data[:-2])


def no_config(icom):
    os.remove(os.path.join(icom, config_name(icom)))


def bif_without_desc(icom):
    lines = harness.read(icom, "BIF/EXAMPLE.BIF").split(b"\r\n")
    harness.write(icom, "BIF/EXAMPLE.BIF", b"\r\n".join(l for l in lines
                                                         if not l.startswith(b"desc=")))


def label_in_use(icom):
    with open(os.path.join(icom, "POSTMAIL.BAT"), "ab") as f:
        f.write(b":EXAMPLE\r\n")


def nothing(icom):
    pass


def lines_of(data):
    return data.decode("latin-1").replace("\r\n", "\n").split("\n")


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    dos_host = program.host == "dos"
    drive_line = [] if dos_host else [configs.drive_line(EXAMPLE_DRIVE).rstrip("\n")]
    own_drive = [configs.drive_line(None).rstrip("\n")]

    # Each row: what it shows, how the example tree is changed after setup, the arguments,
    # the keys typed, whether drive C: is given, the status, and lines that standard error
    # must hold, in this order, among its others (with the example's drive folder).
    run = [
        ("run mode, no capture file", no_capture, [], b"", True, 0,
         ["Harvex found no capture file C:\\ICOM\\CAPTURE.CAP, so no bulletin is new."]
         + drive_line),
        ("run mode, no script folder", no_script_folder, [], b"", True, 1,
         ["Cannot create C:\\ICOM\\SCR\\harvex.scr. Please check that the scrdir"]
         + drive_line),
        ("run mode, a folder at harvex.scr", folder_at_script, [], b"", True, 1,
         ["C:\\ICOM\\SCR\\harvex.scr is not a plain file that Harvex may replace."]),
        ("run mode, include after exclude", include_after_exclude, [], b"", True, 1,
         ["Harvex found no exclude line after the include line.",
          "The exclude line must come after the include line."]),
        ("run mode, timeout without a line end", no_line_end, [], b"", True, 1,
         ["The timeout line, the last, needs a line end."]),
        ("run mode, no configuration", no_config, [], b"", True, 1,
         ["Cannot open harvex.ini. Please check to make sure that harvex.ini is in the"]),
        ("run mode, a wrong option", nothing, ["/x"], b"", True, 1,
         ["You have entered an incorrect option."]),
        ("setup, Icom's INI typed as the configuration", nothing,
         ["/s", "EXAMPLE.BIF", "ICOM.INI"], b"n", True, 1,
         ["I either can't create ICOM.INI or it already exists.",
          "ICOM.INI is an Icom INI file: do not delete it.",
          "Name the configuration before Icom's INI, as harvex /h shows."]),
        ("setup, the INI's name where the configuration's goes", no_config,
         ["/s", "EXAMPLE.BIF", "ICOM.INI", "harvex.ini"], b"n", True, 1,
         ["Cannot find harvex.ini.",
          "Harvex looked for Icom's INI file by that name in this folder."]),
        ("setup, a BIF not there", nothing, ["/s", "OTHER.BIF"], b"n", True, 1,
         ["Cannot find OTHER.BIF.", "Harvex looked for the BIF by that name here and in BIF."]),
        ("setup, a BIF on drive C: not there", nothing, ["/s", "C:\\ICOM\\OTHER.BIF"], b"n",
         True, 1, ["Harvex looked for the BIF by that name here and in BIF."] + drive_line),
        ("setup, the configuration there already", nothing, ["/s", "EXAMPLE.BIF", "HARVEX.INI"],
         b"n", True, 1,
         ["HARVEX.INI is already there." if dos_host
          else "HARVEX.INI is already there, spelled harvex.ini."]),
        ("setup, a configuration in a folder not there", nothing,
         ["/s", "EXAMPLE.BIF", "C:\\ICOM\\NEW\\harvex.ini"], b"n", True, 1,
         ["The folder C:\\ICOM\\NEW does not exist."] + drive_line),
        ("setup, a BIF without desc", bif_without_desc, ["/s", "EXAMPLE.BIF", "new.ini"], b"n",
         True, 1, ["Harvex found no desc line after the first line."]),
        ("setup, POSTMAIL.BAT uses the label", label_in_use, ["/s", "EXAMPLE.BIF", "new.ini"],
         b"y", True, 1,
         ["I didn't change postmail.bat: it already uses the label EXAMPLE.",
          "Give the block a label of its own (its goto and label lines), then add it."]),
    ]
    if program.host == "posix":
        run += [
            ("run mode, drive C: not given", nothing, [], b"", False, 1,
             ["C:\\ICOM\\SCR\\harvex.scr is on drive C:,",
              "but HARVEX_DRIVE_C does not say which folder that is.",
              "Set HARVEX_DRIVE_C to the folder that holds drive C: and try again."]),
        ]
    if dos_host:
        # DOS's drives are real: one that is not there is told as such.
        run += [
            ("run mode, a drive not there", script_on_drive_q, [], b"", True, 1,
             ["Q:\\ICOM\\SCR\\harvex.scr is on drive Q:, which is not there or not ready.",
              "Please check drive Q: and try again."]),
        ]
    if program.host == "wine":
        # Without HARVEX_DRIVE_C, drive C: is the machine's own, where no ICOM folder is.
        run += [
            ("run mode, drive C: the machine's own", nothing, [], b"", False, 1,
             ["Cannot create C:\\ICOM\\SCR\\harvex.scr. Please check that the scrdir"]
             + own_drive),
        ]

    for what, change, args, keys, mapped, want_status, want_lines in run:
        with harness.temp_dir() as work:
            icom = example_tree(work)
            set_up(program, icom)
            change(icom)
            env = drive_c(program, work) if mapped else {}
            status, out, err = program.run(args, icom, stdin=keys, env=env)
            check.true("%s: status %d, expected %d" % (what, status, want_status),
                       status == want_status)
            folder = program.folder(work)
            shown = [line.replace(folder, EXAMPLE_DRIVE) for line in lines_of(out + err)]
            said = [line.replace(folder, EXAMPLE_DRIVE) for line in lines_of(err)]
            at = 0
            for line in want_lines:
                try:
                    at = said.index(line, at) + 1
                except ValueError:
                    check.true("%s: no line %r in its order on standard error: %r"
                               % (what, line, said), False)
                    break
            for line in shown:
                if line.startswith(BATCH_LINE):
                    continue
                check.true("%s: %d columns: %r" % (what, len(line), line), len(line) <= WIDTH)
    check.finish()


if __name__ == "__main__":
    main()
