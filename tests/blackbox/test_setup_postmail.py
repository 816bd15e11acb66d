#!/usr/bin/env python3
"""The POSTMAIL.BAT step of setup with answers piped on standard input: the key, the typed
paths, the appended lines, the echo, the lines to add by hand and the exit status."""

import os

from setupkit import (BIF, FINISH, INI, QUESTION, by_hand, dos, echo, file_block, harness,
                      path_prompt, replaced, screen_block)

OLD = b"@echo off\r\ncd \\ICOM\r\n"
OLD_NO_BREAK = b"@echo off\r\ncd \\ICOM"

# Paths of exactly 255 and of 256 characters, both naming existing files.
DIR_255 = "d" * 120 + "/" + "e" * 120 + "/"
PATH_255 = DIR_255 + "f" * (255 - len(DIR_255))
PATH_256 = DIR_255 + "g" * (256 - len(DIR_255))

PROMPTS_5 = (path_prompt("postmail.bat") + path_prompt("a1") + path_prompt("a2")
             + path_prompt("a3") + path_prompt("a4"))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()

    # Each row: what it shows, stdin, POSTMAIL.BAT files present, expected stdout after the
    # question, expected stderr, status, and the files expected afterwards.
    cases = [
        ("y with postmail.bat here", b"y", {"postmail.bat": OLD},
         b"y" + echo("postmail.bat") + FINISH, b"", 0, {"postmail.bat": OLD + file_block()}),
        ("Y acts as y; a last line without a break is ended", b"Y",
         {"postmail.bat": OLD_NO_BREAK}, b"Y" + echo("postmail.bat") + FINISH, b"", 0,
         {"postmail.bat": OLD_NO_BREAK + file_block()}),
        ("n leaves the file alone", b"n", {"postmail.bat": OLD}, b"n" + FINISH, b"", 0,
         {"postmail.bat": OLD}),
        ("Enter is no", b"\ny", {"postmail.bat": OLD}, b"\n" + FINISH, b"", 0,
         {"postmail.bat": OLD}),
        ("end of input is no", b"", {"postmail.bat": OLD}, FINISH, b"", 0,
         {"postmail.bat": OLD}),
        ("second typed path opens", b"y\nnope.bat\nsub/POSTMAIL.BAT\n",
         {"sub/POSTMAIL.BAT": OLD},
         b"y" + path_prompt("postmail.bat") + path_prompt("nope.bat")
         + echo("sub/POSTMAIL.BAT") + FINISH, b"", 0, {"sub/POSTMAIL.BAT": OLD + file_block()}),
        ("a DOS path typed with backslashes", b"y  sub\\p.bat", {"sub/p.bat": OLD},
         b"y" + path_prompt("postmail.bat") + echo("sub\\p.bat") + FINISH, b"", 0,
         {"sub/p.bat": OLD + file_block()}),
        ("five failed paths, several on one line", b"y a1 a2\ta3\r\n\f a4\va5 postmail.bat\n",
         {}, b"y" + PROMPTS_5, by_hand("I couldn't find a5"), 1, {}),
        ("end of input gives empty paths", b"y", {},
         b"y" + path_prompt("postmail.bat") + path_prompt("") * 4, by_hand("I couldn't find "),
         1, {}),
        ("a directory is no batch file", b"y postmail.bat", {"postmail.bat/x": b""},
         b"y" + path_prompt("postmail.bat") * 2 + path_prompt("") * 3,
         by_hand("I couldn't find "), 1, {}),
        ("a path of 255 characters opens", ("y " + PATH_255).encode(),
         {PATH_255: OLD, PATH_256: OLD},
         b"y" + path_prompt("postmail.bat") + echo(PATH_255) + FINISH, b"", 0,
         {PATH_255: OLD + file_block(), PATH_256: OLD}),
        ("a path of 256 characters counts as not found", ("y " + PATH_256 + " x" * 4).encode(),
         {PATH_256: OLD},
         b"y" + path_prompt("postmail.bat") + path_prompt(PATH_256) + path_prompt("x") * 3,
         by_hand("I couldn't find x"), 1, {PATH_256: OLD}),
    ]
    for what, stdin, present, out_after, err_expected, status_expected, after in cases:
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            for name, data in present.items():
                harness.write(work, name, data)
            status, out, err = program.run(["/s", "TEST.BIF"], work, stdin=stdin)
            check.true("%s: exit status %d, expected %d" % (what, status, status_expected),
                       status == status_expected)
            check.equal(what + ": stdout", harness.BANNER + QUESTION + out_after, out)
            check.equal(what + ": stderr", err_expected, err)
            for name, data in after.items():
                check.file(work, name, data)
            if not after and not present:
                check.absent(work, "postmail.bat")
            check.true(what + ": configuration missing",
                       os.path.isfile(os.path.join(work, "harvex.ini")))

    # Every setup appends one more block, and empty packet values leave their places empty.
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(replaced(INI, "capfile", 'capfile="CAPTURE.CAP"')))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "EMPTY.BIF", dos(replaced(replaced(BIF, "mnam", "mnam"), "desc",
                                                      'desc=""')))
        harness.write(work, "postmail.bat", OLD)
        status, _, _ = program.run(["/s", "TEST.BIF", "one.ini"], work, stdin=b"y")
        check.true("first block: status %d" % status, status == 0)
        status, out, _ = program.run(["/s", "EMPTY.BIF", "two.ini"], work, stdin=b"y")
        check.true("second block: status %d" % status, status == 0)
        empty = dict(desc="", pattern="BLT-*.*", packet="", label="")
        check.equal("second block: stdout", harness.BANNER + QUESTION + b"y"
                    + echo("postmail.bat", screen_block(**empty)) + FINISH, out)
        check.file(work, "postmail.bat", OLD + file_block(pattern="BLT-*.*")
                   + file_block(**empty))
        check.true("empty label lines",
                   b"goto \r\n" in harness.read(work, "postmail.bat")
                   and harness.read(work, "postmail.bat").endswith(b"\r\n:\r\n"))
    check.finish()


if __name__ == "__main__":
    main()
