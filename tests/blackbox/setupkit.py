"""Inputs and expected outputs shared by the setup tests: Icom's INI, a board's BIF, and
the console blocks that setup prints."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402,F401  (re-exported for the tests)


def dos(lines, final_break=True):
    """DOS text: every line ends in CR LF, the last one only when final_break is set."""
    data = b"\r\n".join(line.encode("latin-1") if isinstance(line, str) else line
                        for line in lines)
    return data + b"\r\n" if final_break and lines else data


INI = [
    "IINI 4.2",
    'port="COM1"',
    'capfile="C:\\ICOM\\CAPTURE.CAP"',
    'dldir="C:\\ICOM\\DL"',
    'scrdir="C:\\ICOM\\SCR"',
    'logfile="C:\\ICOM\\ICOM.LOG"',
]

BIF = [
    "IBIF",
    'desc="Test Board"',
    'phone="555-0100"',
    'scac="N"',
    'pauc=""',
    'nomc="C"',
    'scap="Scan messages?"',
    'paup="[Pause]"',
    'morp="More?"',
    'mnap="Main Command?"',
    'mnbp="Conf Command?"',
    'lnbc="X"',
    'mnam="TEST.QWK"',
    'lmmc="Q"',
    'mmnp="Mail Menu?"',
    'facc="J %"',
    'lbmc="G"',
    'bmnp="Bank?"',
]

FIXED_CLOSING = [
    'srch="New Bulletin(s):"',
    'bcmd="B Q"',
    'bltp="List Command?"',
    'lcmd="% NS"',
    'include="5"',
    'exclude="2 4"',
    'delay="20"',
    'timeout="600"',
]

# What setup writes for INI and BIF above, line by line.
CONFIG = dos([
    "HARVEX1",
    'version="1.5"',
    'capfile="C:\\ICOM\\CAPTURE.CAP"',
    'scrdir="C:\\ICOM\\SCR"',
    'desc="Test Board"',
    'scac="N"',
    'pauc=""',
    'nomc="C"',
    'scap="Scan messages?"',
    'paup="[Pause]"',
    'morp="More?"',
    'mnap="Main Command?"',
    'mnbp="Conf Command?"',
    'lnbc="A"',
    'lmmc="Q"',
    'mmnp="Mail Menu?"',
    'facc="J %"',
    'lbmc="G"',
    'bmnp="Bank?"',
] + FIXED_CLOSING)


def replaced(lines, key, new_line):
    """The lines with the one that begins with key replaced (or dropped when None)."""
    out = []
    for line in lines:
        if line.startswith(key):
            if new_line is not None:
                out.append(new_line)
        else:
            out.append(line)
    return out


def standard_tree(work, ini=None, bif=None, bif_path="TEST.BIF"):
    """Writes icom.ini and the BIF into work."""
    harness.write(work, "icom.ini", ini if ini is not None else dos(INI))
    harness.write(work, bif_path, bif if bif is not None else dos(BIF))


QUESTION = (b"\nThe setup was a success. Your POSTMAIL.BAT file must be updated\n"
            b"for this program to work. Do you want me to update it (y/n)? ")
FINISH = b"\nDone!\n\n"


def screen_block(desc="Test Board", pattern="C:\\ICOM\\BLT-*.*", packet="TEST.QWK",
                 label="TEST"):
    return ("rem Commands added by Tarnwick to update your mail packet.\n"
            "rem These are for the %s BIF.\n"
            "if not exist %s goto %s\n"
            "pkzip -a %s %s\n"
            "if not errorlevel 1 del %s\n"
            ":%s\n" % (desc, pattern, label, packet, pattern, pattern, label)).encode()


def file_block(desc="Test Board", pattern="C:\\ICOM\\BLT-*.*", packet="TEST.QWK", label="TEST"):
    """The bytes appended to POSTMAIL.BAT: one line break, then the six lines."""
    return b"\r\n" + screen_block(desc, pattern, packet, label).replace(
        b" BIF.\n", b" BIF\n").replace(b"\n", b"\r\n")


def path_prompt(path):
    return (b"\nI couldn't find " + path.encode() + b"\n\n"
            b"Please enter the full path name for POSTMAIL.BAT\n"
            b"(e.g. c:\\icom\\postmail.bat): ")


def echo(path, block=None):
    return (b"\nThe following lines were added to " + path.encode() + b" :\n\n"
            + (block or screen_block())
            + b"\nIf any of this information is wrong, please correct it.\n")


def by_hand(problem, block=None):
    return (b"\n" + problem.encode() + b"\n"
            b"Please add the following lines to your POSTMAIL.BAT file\n"
            b"located in your main Icom directory.\n\n"
            + (block or screen_block())
            + b"\nYou may have to modify the directory names to work with your set up.\n")


def message(*lines):
    """A fault block on standard error: the lines, the help hint and an empty line."""
    return b"".join(line.encode() + b"\n" for line in lines) + harness.HINT + b"\n"


def cannot_create(name, *why):
    """The message of a configuration that cannot be created, with the lines that say why."""
    return message("I either can't create %s or it already exists." % name,
                   "Please delete or rename %s and try again." % name, *why)


def ini_unreadable(name, why):
    return message("Cannot read the INI file correctly.",
                   "Please check to make sure that %s is a valid Icom INI file" % name,
                   "and try again.", why)


def bif_unreadable(name, why):
    return message("Cannot read the BIF file correctly.",
                   "Please check to make sure that %s is a valid Icom BIF file" % name,
                   "and try again.", why)


# The lines that say why a configuration was not created.
def already_there(name, spelling=None):
    if spelling is None:
        return "%s is already there." % name
    return "%s is already there, spelled %s." % (name, spelling)


def icom_ini_named(name):
    """The block for a configuration named like Icom's INI: the INI must not be deleted."""
    return message("I either can't create %s or it already exists." % name,
                   "%s is an Icom INI file: do not delete it." % name,
                   "Name the configuration before Icom's INI, as harvex /h shows.")


def no_folder(folder):
    return "The folder %s does not exist." % folder


def folder_not_writable(folder):
    return "You may not write in the folder %s." % folder


EMPTY_NAME = "The name is empty."
NAME_TOO_LONG = "The name is longer than the folder can hold."
DROPPED_END = "DOS and Windows drop a dot or a space at the end of a name."
HOST_NAME = "Windows keeps that name for a device or cannot hold it."
LABEL_IN_USE_MEND = "Give the block a label of its own (its goto and label lines), then add it."
LOOKED_FOR_BIF = "Harvex looked for the BIF by that name here and in BIF."
LOOKED_FOR_INI = "Harvex looked for Icom's INI file by that name in this folder."
