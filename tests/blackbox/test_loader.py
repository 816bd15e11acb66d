#!/usr/bin/env python3
"""Loading the configuration file: where it is found, its tag, its keys, its faults,
and the one-line script "exit 0" left in the script directory.

Every run starts with SCR/harvex.scr holding an older script. A fault before the scrdir
line must leave it untouched; a fault after it must leave exactly "exit 0". A load that
succeeds ends with status 0 and prints nothing beyond the banner.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402
import harness  # noqa: E402
from configs import (config, key_lines, not_found, invalid, corrupted, no_key,  # noqa: E402
                     out_of_order, needs_line_end, script_fault)

OK = "loads"  # status 0, and only the line that no capture file was found
OLD, EXIT = configs.OLD_SCRIPT, configs.EXIT_SCRIPT
NO_TIMEOUT = key_lines(drop=["timeout"])


def moved(lines, key, before):
    """The lines with the line of key moved in front of the line of before."""
    line = next(l for l in lines if l.startswith(key + "="))
    rest = [l for l in lines if l != line]
    at = next(i for i, l in enumerate(rest) if l.startswith(before + "="))
    return rest[:at] + [line] + rest[at:]


def replaced(lines, key, new_line):
    return [new_line if l.startswith(key + "=") else l for l in lines]


def inserted(lines, key, extra):
    """The lines with extra lines put in front of the line of key."""
    at = next(i for i, l in enumerate(lines) if l.startswith(key + "="))
    return lines[:at] + extra + lines[at:]


LONG_DIR = "S" * 91  # with 'scrdir="' in front, the 99 characters one read stores

# Each row: a name, the files of the working directory, the arguments, the expected
# standard error (OK: a successful load), and the scripts expected afterwards.
CASES = [
    # Where the file is found, and the name in the messages.
    ("default name", {"harvex.ini": config()}, [], OK, {}),
    ("/i name", {"my.ini": config()}, ["/i", "my.ini"], OK, {}),
    ("default name missing", {"my.ini": config()}, [], not_found("harvex.ini"),
     {"SCR/harvex.scr": OLD}),
    ("/i name missing", {"harvex.ini": config()}, ["/i", "other.ini"], not_found("other.ini"),
     {"SCR/harvex.scr": OLD}),
    ("/i name with a directory, missing", {}, ["/i", "cfg/other.ini"],
     not_found("cfg/other.ini"), {}),
    ("/i name with a directory", {"cfg/my.ini": config()}, ["/i", "cfg/my.ini"], OK, {}),
    ("/i name with backslashes", {"cfg/my.ini": config(NO_TIMEOUT)}, ["/i", "cfg\\my.ini"],
     corrupted("cfg\\my.ini", configs.TIMEOUT_MISSING), {"SCR/harvex.scr": EXIT}),
    ("/i naming a directory", {"cfg/x": b""}, ["/i", "cfg"], not_found("cfg"), {}),
    # The tag line.
    ("tag in lower case", {"harvex.ini": config(tag="harvex1")}, [], invalid("harvex.ini"),
     {"SCR/harvex.scr": OLD}),
    ("empty file", {"harvex.ini": b""}, ["/i", "harvex.ini"], invalid("harvex.ini"),
     {"SCR/harvex.scr": OLD}),
    ("tag cut short", {"harvex.ini": config(tag="HARVEX")}, [], invalid("harvex.ini"), {}),
    ("tag after a blank", {"harvex.ini": config(tag=" HARVEX1")}, [], invalid("harvex.ini"),
     {}),
    ("tag on the second line", {"harvex.ini": b"\r\n" + config()}, [], invalid("harvex.ini"),
     {}),
    ("/i file not valid", {"my.ini": config(tag="HARVEX2")}, ["/i", "my.ini"],
     invalid("my.ini"), {"SCR/harvex.scr": OLD}),
    ("tag with trailing text", {"harvex.ini": config(tag="HARVEX1 written by hand")}, [], OK,
     {}),
    ("tag run into more letters", {"harvex.ini": config(tag="HARVEX15")}, [], OK, {}),
    ("LF line ends", {"harvex.ini": config().replace(b"\r\n", b"\n")}, [], OK, {}),
    # Missing and misplaced keys.
    ("tag only", {"harvex.ini": b"HARVEX1\r\n"}, [], corrupted("harvex.ini", no_key("version")),
     {"SCR/harvex.scr": OLD}),
    ("timeout missing", {"harvex.ini": config(NO_TIMEOUT)}, [], corrupted("harvex.ini", configs.TIMEOUT_MISSING),
     {"SCR/harvex.scr": EXIT}),
    ("morp missing", {"harvex.ini": config(key_lines(drop=["morp"]))}, [],
     corrupted("harvex.ini", no_key("morp", "paup")), {"SCR/harvex.scr": EXIT}),
    ("desc missing, the first key after scrdir",
     {"harvex.ini": config(key_lines(drop=["desc"]))}, [], corrupted("harvex.ini", no_key("desc", "scrdir")),
     {"SCR/harvex.scr": EXIT}),
    ("version missing", {"harvex.ini": config(key_lines(drop=["version"]))}, [],
     corrupted("harvex.ini", no_key("version")), {"SCR/harvex.scr": OLD}),
    ("capfile missing", {"harvex.ini": config(key_lines(drop=["capfile"]))}, [],
     corrupted("harvex.ini", no_key("capfile", "version")), {"SCR/harvex.scr": OLD}),
    ("scrdir missing", {"harvex.ini": config(key_lines(drop=["scrdir"]))}, [],
     corrupted("harvex.ini", no_key("scrdir", "capfile")), {"SCR/harvex.scr": OLD}),
    ("lnbc before mnbp", {"harvex.ini": config(moved(key_lines(), "lnbc", "mnbp"))}, [],
     corrupted("harvex.ini", out_of_order("lnbc", "mnbp")), {"SCR/harvex.scr": EXIT}),
    ("scrdir before capfile", {"harvex.ini": config(moved(key_lines(), "scrdir", "capfile"))},
     [], corrupted("harvex.ini", out_of_order("scrdir", "capfile")), {"SCR/harvex.scr": OLD}),
    ("timeout last, without a line end", {"harvex.ini": config(last_line_end=False)}, [],
     corrupted("harvex.ini", needs_line_end("timeout")), {"SCR/harvex.scr": EXIT}),
    ("Ctrl-Z before timeout", {"harvex.ini": config(NO_TIMEOUT) + b"\x1atimeout=\"600\"\r\n"},
     [], corrupted("harvex.ini", configs.TIMEOUT_MISSING), {"SCR/harvex.scr": EXIT}),
    ("Ctrl-Z after the timeout line", {"harvex.ini": config() + b"\x1a"}, [], OK, {}),
    ("a line after timeout", {"harvex.ini": config(key_lines() + ["; end"])}, [], OK, {}),
    ("an empty line after timeout", {"harvex.ini": config(key_lines() + [""])}, [], OK, {}),
    ("/i file corrupted", {"my.ini": config(NO_TIMEOUT)}, ["/I", "my.ini"], corrupted("my.ini", configs.TIMEOUT_MISSING),
     {"SCR/harvex.scr": EXIT}),
    # Lines between and around the keys.
    ("blank lines and comments between keys",
     {"harvex.ini": config(inserted(inserted(key_lines(), "desc", ["", "; the board"]),
                                    "timeout", ["", "", "# waits", "mnam=\"PACKET\""]))},
     [], OK, {}),
    ("key with leading blanks", {"harvex.ini": config(replaced(key_lines(), "morp",
                                                                '  morp="More?"'))},
     [], corrupted("harvex.ini", no_key("morp", "paup")), {"SCR/harvex.scr": EXIT}),
    ("key in upper case", {"harvex.ini": config(replaced(key_lines(), "morp", 'MORP="More?"'))},
     [], corrupted("harvex.ini", no_key("morp", "paup")), {"SCR/harvex.scr": EXIT}),
    ("key with leading blanks, then a proper line",
     {"harvex.ini": config(inserted(key_lines(), "morp", ['  morp="x"', 'MORP="y"']))},
     [], OK, {}),
    ("a longer word beginning with the key",
     {"harvex.ini": config(replaced(key_lines(), "desc", 'description="A board"'))}, [], OK, {}),
    ("empty value and no quotes",
     {"harvex.ini": config(replaced(replaced(key_lines(), "desc", 'desc=""'), "scac",
                                    "scac=N"))}, [], OK, {}),
    # The script directory.
    ("scrdir missing on disk", {"harvex.ini": config(key_lines(scrdir="NOSUCH"))}, [],
     script_fault("no folder", "NOSUCH\\harvex.scr"),
     {"NOSUCH": None}),
    ("scrdir missing on disk, before a fault",
     {"harvex.ini": config(key_lines(drop=["timeout"], scrdir="NOSUCH"))}, [],
     script_fault("no folder", "NOSUCH\\harvex.scr"),
     {"NOSUCH": None}),
    ("scrdir ending in a backslash", {"harvex.ini": config(key_lines(drop=["timeout"],
                                                                     scrdir="SCR\\"))},
     [], corrupted("harvex.ini", configs.TIMEOUT_MISSING), {"SCR/harvex.scr": EXIT}),
    ("scrdir with a quote inside",
     {"harvex.ini": config(replaced(NO_TIMEOUT, "scrdir", 'scrdir="SCR"OTHER"'))}, [],
     corrupted("harvex.ini", configs.TIMEOUT_MISSING), {"SCR/harvex.scr": EXIT}),
    ("scrdir without a closing quote",
     {"harvex.ini": config(replaced(NO_TIMEOUT, "scrdir", 'scrdir="SCR'))}, [],
     corrupted("harvex.ini", configs.TIMEOUT_MISSING), {"SCR/harvex.scr": EXIT}),
    # A line of more than 99 characters is cut; the rest is a line of its own.
    ("scrdir value cut at 99",
     {"harvex.ini": config(replaced(NO_TIMEOUT, "scrdir", 'scrdir="%sTAIL"' % LONG_DIR)),
      LONG_DIR + "/": None},
     [], corrupted("harvex.ini", configs.TIMEOUT_MISSING), {LONG_DIR + "/harvex.scr": EXIT, "SCR/harvex.scr": OLD}),
    ("rest of a cut line taken for the next key",
     {"harvex.ini": config(replaced(key_lines(), "desc", "x" * 99 + 'desc="rest"'))}, [], OK,
     {}),
]

# On POSIX a drive without a folder set names nothing, not even a folder of its name; the
# script's path is the first that is opened on it.
POSIX_CASES = [
    ("scrdir with a drive and backslashes",
     {"harvex.ini": config(key_lines(drop=["timeout"], scrdir="C:\\ICOM\\SCR")),
      "C:/ICOM/SCR/": None},
     [], b"C:\\ICOM\\SCR\\harvex.scr is on drive C:,\nbut HARVEX_DRIVE_C does not say which "
     b"folder that is.\nSet HARVEX_DRIVE_C to the folder that holds drive C: and try again.\n"
     + harness.HINT + b"\n", {"C:/ICOM/SCR/harvex.scr": None, "SCR/harvex.scr": OLD}),
]


def populate(work, files):
    harness.write(work, "SCR/harvex.scr", OLD)
    for relative, data in files.items():
        if relative.endswith("/"):
            os.makedirs(os.path.join(work, relative), exist_ok=True)
        else:
            harness.write(work, relative, data)


def check_scripts(check, what, work, scripts):
    for relative, want in scripts.items():
        if want is None:
            check.absent(work, relative)
        else:
            path = harness.host_path(work, relative)
            got = harness.read(work, relative) if os.path.isfile(path) else b"(missing)"
            check.equal(what + relative, want, got)


# A folder name of 91 characters cannot be had in DOS, whose names are 8.3.
NOT_IN_DOS = {"scrdir value cut at 99"}


def check_table(program, check, cases):
    for name, files, args, stderr, scripts in cases:
        what = "%s (%r): " % (name, args)
        if program.host == "dos" and name in NOT_IN_DOS:
            print("left out in DOS, whose names are 8.3: " + what)
            continue
        with harness.temp_dir() as work:
            populate(work, files)
            status, out, err = program.run(args, work)
            want = 0 if stderr is OK else 1
            check.true(what + "exit status %d, expected %d" % (status, want), status == want)
            check.equal(what + "stdout", harness.BANNER, out)
            check.equal(what + "stderr", configs.NO_CAPTURE if stderr is OK else stderr, err)
            check_scripts(check, what, work, scripts)


def check_program_directory(program, check):
    """The second place: the directory of the program, found from the path it was run by."""
    with harness.temp_dir() as root:
        bin_dir = os.path.join(root, "bin")
        work = os.path.join(root, "work")
        os.makedirs(bin_dir)
        os.makedirs(work)
        copy = os.path.join(bin_dir, os.path.basename(program.program))
        shutil.copy2(program.program, copy)
        runs = [("copy", copy)]
        # Only the program's drive and directory count, whatever its name and extension.
        renamed = os.path.join(bin_dir, "harvex.bin")
        shutil.copy2(program.program, renamed)
        runs.append(("copy named harvex.bin", renamed))
        if program.host == "posix":
            link_dir = os.path.join(root, "link")
            os.makedirs(link_dir)
            link = os.path.join(link_dir, "harvex")
            os.symlink(program.program, link)
            runs.append(("symlink", link))
        for how, path in runs:
            place = os.path.dirname(path)
            cases = [
                # Found only beside the program; scrdir still means the working directory's.
                ("beside the program", {place + "/harvex.ini": config(NO_TIMEOUT)}, [],
                 corrupted("harvex.ini", configs.TIMEOUT_MISSING), EXIT),
                ("beside the program, loads", {place + "/harvex.ini": config()}, [], OK, None),
                # The whole /i argument is joined to the program's directory.
                ("/i with a directory, beside the program",
                 {place + "/cfg/my.ini": config(NO_TIMEOUT)}, ["/i", "cfg/my.ini"],
                 corrupted("cfg/my.ini", configs.TIMEOUT_MISSING), EXIT),
                # The working directory comes first.
                ("in both places", {place + "/harvex.ini": config(NO_TIMEOUT),
                                    work + "/harvex.ini": config(tag="other")}, [],
                 invalid("harvex.ini"), OLD),
                ("in neither place", {}, [], not_found("harvex.ini"), OLD),
            ]
            for name, files, args, stderr, script in cases:
                what = "%s, run by a %s: " % (name, how)
                for target, data in files.items():
                    harness.write("/", target, data)
                harness.write(work, "SCR/harvex.scr", OLD)
                status, out, err = program.run(args, work, program=path)
                want = 0 if stderr is OK else 1
                check.true(what + "exit status %d, expected %d" % (status, want), status == want)
                check.equal(what + "stdout", harness.BANNER, out)
                check.equal(what + "stderr", configs.NO_CAPTURE if stderr is OK else stderr, err)
                if script is not None:
                    check.equal(what + "script", script, harness.read(work, "SCR/harvex.scr"))
                for target in files:
                    os.remove(target)
        if program.host == "posix":
            # Run through PATH, argument 0 holds no directory; the host names the program.
            harness.write(bin_dir, "harvex.ini", config(NO_TIMEOUT))
            harness.write(work, "SCR/harvex.scr", OLD)
            env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
            status, out, err = program.run([], work, program=os.path.basename(copy), env=env)
            check.equal("run through PATH: stderr", corrupted("harvex.ini", configs.TIMEOUT_MISSING), err)
            check.equal("run through PATH: script", EXIT, harness.read(work, "SCR/harvex.scr"))
            harness.write(work, "SCR/harvex.scr", OLD)
            status, out, err = program.run([], work, program="harvex.bin", env=env)
            check.equal("harvex.bin through PATH: stderr", corrupted("harvex.ini", configs.TIMEOUT_MISSING), err)
            check.equal("harvex.bin through PATH: script", EXIT,
                        harness.read(work, "SCR/harvex.scr"))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    check_table(program, check, CASES + (POSIX_CASES if program.host == "posix" else []))
    check_program_directory(program, check)
    check.finish()


if __name__ == "__main__":
    main()
