#!/usr/bin/env python3
"""The Windows build and the native build write the same bytes.

Each scenario runs once with the program under test and once with the native reference
build (--reference), each in a fresh copy of the same files, and the two runs must agree in
exit status, standard output and error, and every file left behind. The scenarios cover the
whole road: setup with answers piped in, then run mode on captures that lead to a full
script, to a no-news script and to conference captures.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402
import harness  # noqa: E402
from configs import config, key_lines  # noqa: E402
from setupkit import BIF, INI, dos  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

NEWS = b"Welcome!\r\nNew Bulletin(s): 3 7 12\r\nMain Board Command?\r\n"
NO_NEWS = b"Welcome!\r\nMain Board Command?\r\n"
# Lines without CR, one longer than a read takes, and a Ctrl-Z that ends the file early.
ODD = (b"x" * 150 + b"\nNew Bulletin(s): 1 2\n\x1aNew Bulletin(s): 9\r\n")
# Without a drive: a drive without its folder set is the host's own on Windows and names
# nothing on POSIX, so the two would rightly differ.
LONG_CAPFILE = "ICOM\\" + "CAPTURES\\" * 7 + "LASTCALL.CAP"


def run_mode(capture, **values):
    files = {"SCR/harvex.scr": configs.OLD_SCRIPT,
             "harvex.ini": config(key_lines(**values))}
    if capture is not None:
        files["CAPTURE.CAP"] = capture
    return files


def setup_files(**extra):
    files = {"icom.ini": dos(INI), "TEST.BIF": dos(BIF)}
    files.update(extra)
    return files


# Each row: a name, the files to start from (or EXAMPLES), the runs as (arguments, stdin),
# and whether standard output must agree too. The example session runs in its ICOM folder
# with drive C mapped to the copy, as the README shows it.
SCENARIOS = [
    ("the example session", EXAMPLES,
     [(["/s", "example.bif"], b"y"), ([], b""), (["/i", "c:\\icom\\harvex.ini"], b"")], True),
    ("setup, POSTMAIL.BAT found on the second typed path",
     setup_files(**{"pm.bat": b"@echo off\r\n"}), [(["/s", "TEST.BIF"], b"y nope.bat pm.bat")],
     True),
    ("setup, the lines printed for adding by hand", setup_files(),
     [(["/s", "TEST.BIF"], b"y a b c d e")], True),
    ("setup, the answer no", setup_files(), [(["/s", "TEST.BIF"], b"n")], True),
    ("setup, a configuration that exists already", setup_files(**{"harvex.ini": b"old\r\n"}),
     [(["/s", "TEST.BIF"], b"n")], True),
    ("run, new bulletins", run_mode(NEWS), [([], b"")], True),
    ("run, no news", run_mode(NO_NEWS, include=""), [([], b"")], True),
    ("run, no capture file", run_mode(None, include=""), [([], b"")], True),
    ("run, include only", run_mode(NO_NEWS, include="5 1 10"), [([], b"")], True),
    ("run, conference entries", run_mode(NEWS, include="5 2:3 ALL:1 7:", exclude="7"),
     [([], b"")], True),
    ("run, empty templates and prompts",
     run_mode(NEWS, lcmd="", facc="", pauc="", mnbp="", delay="", timeout=""), [([], b"")],
     True),
    ("run, a long capture path", run_mode(NEWS, capfile=LONG_CAPFILE), [([], b"")], True),
    ("run, odd capture lines", run_mode(ODD), [([], b"")], True),
    ("run, /i with backslashes", {"cfg/my.ini": config(), "SCR/harvex.scr": b""},
     [(["/i", "cfg\\my.ini"], b"")], True),
]


def populate(work, start):
    if start == EXAMPLES:
        harness.copy_tree(EXAMPLES, work)
        return
    for relative, data in start.items():
        harness.write(work, relative, data)


def outcome(program, start, runs):
    with harness.temp_dir() as work:
        populate(work, start)
        cwd, env = work, None
        if start == EXAMPLES:
            cwd, env = os.path.join(work, "ICOM"), {"HARVEX_DRIVE_C": program.folder(work)}
        results = [program.run(args, cwd, stdin, env=env) for args, stdin in runs]
        return results, harness.tree_of(work)


def main():
    args, program = harness.parse_args()
    if program.host != "wine" or not args.reference:
        harness.skip("needs the Windows build and a native reference")
    reference = harness.Program(args.reference, "")
    check = harness.Checker()
    for name, start, runs, same_output in SCENARIOS:
        results, tree = outcome(program, start, runs)
        native_results, native_tree = outcome(reference, start, runs)
        for (run_args, _), mine, native in zip(runs, results, native_results):
            what = "%s, %r: " % (name, run_args)
            check.true(what + "exit status %d, natively %d" % (mine[0], native[0]),
                       mine[0] == native[0])
            if same_output:
                check.equal(what + "stdout", native[1], mine[1])
                check.equal(what + "stderr", native[2], mine[2])
        check.same_tree(name + ": ", native_tree, tree)
    check.finish()


if __name__ == "__main__":
    main()
