"""Configuration files for the tests, and the messages the loader prints about them."""

import sys
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

# The keys in the order they must stand, with values like those setup writes.
KEYS = [
    ("version", "1.5"),
    ("capfile", "CAPTURE.CAP"),
    ("scrdir", "SCR"),
    ("desc", "Example board"),
    ("scac", "N"),
    ("pauc", ""),
    ("nomc", "NS"),
    ("scap", "Scan Message Base"),
    ("paup", "(Enter) to continue"),
    ("morp", "More?"),
    ("mnap", "Main Board Command?"),
    ("mnbp", "Conference Command?"),
    ("lnbc", "A"),
    ("lmmc", "Q"),
    ("mmnp", "Mail Command?"),
    ("facc", "J %"),
    ("lbmc", "Q"),
    ("bmnp", "Bank Command?"),
    ("srch", "New Bulletin(s):"),
    ("bcmd", "B Q"),
    ("bltp", "List Command?"),
    ("lcmd", "% NS"),
    ("include", "5"),
    ("exclude", "2 4"),
    ("delay", "20"),
    ("timeout", "600"),
]


def key_lines(drop=(), **values):
    """The 26 key lines, without the keys in drop, with values replaced by keyword."""
    return ['%s="%s"' % (key, values.get(key, value)) for key, value in KEYS if key not in drop]


def config(lines=None, tag="HARVEX1", last_line_end=True):
    """The bytes of a configuration file: the tag line, then lines, each ending in CR LF."""
    lines = key_lines() if lines is None else lines
    text = "\r\n".join([tag] + list(lines))
    return (text + ("\r\n" if last_line_end else "")).encode("latin-1")


def no_capture(capfile="CAPTURE.CAP", drive=None):
    """The line of a run whose capture file is missing, with the drive line for a capfile on
    a mapped drive (drive: the folder given for it, and its letter)."""
    text = "Harvex found no capture file %s, so no bulletin is new.\n" % capfile
    if drive is not None:
        text += drive_line(*drive)
    return text.encode("latin-1")


def drive_line(folder, letter="C"):
    """The line that says which folder a drive is: a folder, or None for the machine's own
    drive on Windows."""
    if folder is None:
        return "Drive %s: is this machine's own drive %s: (no HARVEX_DRIVE_%s is set).\n" % (
            letter, letter, letter)
    return "Drive %s: is the folder %s (HARVEX_DRIVE_%s).\n" % (letter, folder, letter)


# A run whose capture file (CAPTURE.CAP) is not there: no news, and one line that says so.
NO_CAPTURE = no_capture()


def not_found(name, drive=None):
    """Run mode's "Cannot open", with the drive line (its folder and letter) for a name on a
    drive."""
    text = "Cannot open %s. Please check to make sure that %s is in the\ncurrent directory.\n" % (
        name, name)
    if drive is not None:
        text += drive_line(*drive)
    return text.encode() + harness.HINT + b"\n"


def invalid(name):
    return (("%s does not appear to be a valid INI file.\n"
             "Please check to see that %s is a valid INI file and try again.\n"
             % (name, name)).encode() + harness.HINT + b"\n")


def no_key(key, previous=None):
    """The line that names a key not found after the one found before it (none: the first
    key searched)."""
    return "Harvex found no %s line after the %s line." % (key, previous or "first")


def out_of_order(key, previous):
    """The lines that name a key whose line stands before the line it must follow."""
    return no_key(key, previous) + "\nThe %s line must come after the %s line." % (key, previous)


def needs_line_end(key):
    """The line that names the last key searched, found as the file's last line without a
    line end."""
    return "The %s line, the last, needs a line end." % key


# What the loader says of a file without its timeout line.
TIMEOUT_MISSING = no_key("timeout", "delay")


def corrupted(name, why):
    """The corrupted-file message, with the line that says which key was missed."""
    return (("%s appears to be corrupted. Please check to make sure that\n"
             "%s is correct.\n%s\n" % (name, name, why)).encode() + harness.HINT + b"\n")


def script_fault(kind, script, config_name="harvex.ini", drive=None):
    """What run mode says when it cannot write its script: kind is "no folder", "not
    permitted", "not plain" or "incomplete"; drive, the drive line's folder and letter for
    a missing folder on a mapped drive."""
    lines = {
        "no folder": ["Cannot create %s. Please check that the scrdir" % script,
                      "line of %s names a folder that exists." % config_name],
        "not permitted": ["Cannot write %s." % script,
                          "Please check that you may write it and the folder that holds it."],
        "not plain": ["%s is not a plain file that Harvex may replace." % script,
                      "Please move it out of the way and try again."],
        "incomplete": ["Cannot write %s completely." % script,
                       "Please make room on the disk and try again."],
    }[kind]
    text = "".join(line + "\n" for line in lines)
    if drive is not None:
        text += drive_line(*drive)
    return text.encode("latin-1") + harness.HINT + b"\n"


BAD_OPTION = b"You have entered an incorrect option.\n" + harness.HINT + b"\n"
EXIT_SCRIPT = b"exit 0\r\n"
OLD_SCRIPT = b"; an older script\r\nexit 0\r\n"
