#!/usr/bin/env python3
"""The POSTMAIL.BAT step of setup with answers piped on standard input: the key, the typed
paths, the appended lines, the echo, the lines to add by hand and the exit status."""

import os
import resource
import subprocess

from setupkit import (BIF, FINISH, INI, LABEL_IN_USE_MEND, QUESTION, by_hand, dos, echo,
                      file_block, harness, path_prompt, replaced, screen_block)

OLD = b"@echo off\r\ncd \\ICOM\r\n"
OLD_NO_BREAK = b"@echo off\r\ncd \\ICOM"

# Paths of exactly 255 and of 256 characters, both naming existing files.
DIR_255 = "d" * 120 + "/" + "e" * 120 + "/"
PATH_255 = DIR_255 + "f" * (255 - len(DIR_255))
PATH_256 = DIR_255 + "g" * (256 - len(DIR_255))

PROMPTS_5 = (path_prompt("postmail.bat") + path_prompt("a1") + path_prompt("a2")
             + path_prompt("a3") + path_prompt("a4"))


ALREADY = (b"\npostmail.bat already holds these lines:\n\n" + screen_block()
           + b"\nIf any of this information is wrong, please correct it.\n")
NO_PACKET = "The BIF gives no packet name, so these lines need one before they can work."


def setup(program, work, bif=None, stdin=b"y", ini=None):
    """Runs setup in work for one BIF, as a fresh setup: any harvex.ini is removed first."""
    harness.write(work, "icom.ini", dos(ini or INI))
    harness.write(work, "TEST.BIF", dos(bif or BIF))
    if os.path.exists(harness.host_path(work, "harvex.ini")):
        os.remove(harness.host_path(work, "harvex.ini"))
    return program.run(["/s", "TEST.BIF"], work, stdin=stdin)


def with_packet(name):
    return replaced(BIF, "mnam", 'mnam="%s"' % name)


def check_labels(program, check):
    """A label that POSTMAIL.BAT already defines: DOS would take the first one, so the block
    is never added twice; the file is left as it is."""
    # Setup run twice: the second run finds its own lines, says so and ends well. Lines the
    # user added after the block, and a Ctrl-Z, do not hide them, nor the block's first line
    # standing once more just before it (a last line without a line end, which the block's
    # own line break ends).
    first_line = b"rem Commands added by Tarnwick to update your mail packet."
    for what, before, later in (
            ("setup run twice", b"", b""),
            ("lines and a Ctrl-Z after the block", b"", b"echo mail packed\r\n\x1a"),
            ("the block's first line once more just before it", first_line, b"")):
        with harness.temp_dir() as work:
            harness.write(work, "postmail.bat", OLD + before)
            status, _, _ = setup(program, work)
            check.true("%s: first status %d" % (what, status), status == 0)
            with open(harness.host_path(work, "postmail.bat"), "ab") as f:
                f.write(later)
            status, out, err = setup(program, work)
            check.true("%s: status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + ALREADY + FINISH,
                        out)
            check.equal(what + ": stderr", b"", err)
            check.file(work, "postmail.bat", OLD + before + file_block() + later)

    # Each row: what it shows, the packet name, and what POSTMAIL.BAT holds. Every file here
    # defines the label already, and none of them holds the six lines exactly.
    labels_in_use = [
        ("the user's own label", "TEST.QWK", OLD + b":TEST\r\necho done\r\n"),
        ("blanks before the colon, other case", "TEST.QWK", OLD + b" \t:test\r\n"),
        ("the label ends at a blank", "TEST.QWK", OLD + b":Test\tthe end\r\n"),
        ("line feeds alone end lines", "TEST.QWK", b"@echo off\n:TEST\n"),
        ("the last line has no line break", "TEST.QWK", OLD + b":TEST"),
        ("two labels alike in their first 8 characters", "MAILPACKET.QWK", OLD + b":MAILPACK\r\n"),
        ("a longer label alike in 8", "MAILPACK.QWK", OLD + b":mailpacket\r\n"),
        ("another board's block with this label", "TEST.QWK",
         OLD + file_block(desc="Other Board", packet="TEST.ZIP")),
        ("a block of the old form, deleting after any pkzip", "TEST.QWK",
         OLD + file_block().replace(b"if not errorlevel 1 del ", b"del ")),
        ("the block with a line of its own in between", "TEST.QWK",
         OLD + file_block().replace(b":TEST\r\n", b"echo\r\n:TEST\r\n")),
    ]
    for what, packet, postmail in labels_in_use:
        with harness.temp_dir() as work:
            harness.write(work, "postmail.bat", postmail)
            status, out, err = setup(program, work, bif=with_packet(packet))
            label = packet.split(".")[0]
            check.true("%s: status %d, expected 1" % (what, status), status == 1)
            check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y", out)
            check.equal(what + ": stderr", by_hand(
                "I didn't change postmail.bat: it already uses the label %s.\n%s" % (label, LABEL_IN_USE_MEND),
                screen_block(packet=packet, label=label)), err)
            check.file(work, "postmail.bat", postmail)

    # A typed path is the one named.
    with harness.temp_dir() as work:
        harness.write(work, "sub/P.BAT", OLD + b":TEST\r\n")
        status, _, err = setup(program, work, stdin=b"y sub/P.BAT")
        check.equal("typed path: stderr", by_hand(
            "I didn't change sub/P.BAT: it already uses the label TEST.\n" + LABEL_IN_USE_MEND), err)

    # Lines that only look like the label, or stand where DOS never reads, are no clash:
    # the block goes in (before the Ctrl-Z, where DOS still reads).
    not_in_use = [
        ("a longer label", OLD + b":TESTS\r\n", b""),
        ("a colon inside a line", OLD + b"rem :TEST\r\necho :TEST\r\n", b""),
        ("a second colon", OLD + b"::TEST\r\n", b""),
        ("a blank between colon and name", OLD + b": TEST\r\n", b""),
        ("a line of 120 characters is one line", OLD + b"rem " + b"x" * 95 + b":TEST\r\n", b""),
        ("the label after a Ctrl-Z", OLD, b"\x1a:TEST\r\n"),
    ]
    for what, postmail, tail in not_in_use:
        with harness.temp_dir() as work:
            harness.write(work, "postmail.bat", postmail + tail)
            status, out, err = setup(program, work)
            check.true("%s: status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stderr", b"", err)
            check.file(work, "postmail.bat", postmail + file_block() + tail)

    # Two boards with distinct labels each get their block; a third whose label differs from
    # the first only in letter case gets none.
    with harness.temp_dir() as work:
        harness.write(work, "postmail.bat", OLD)
        setup(program, work)
        setup(program, work, bif=with_packet("OTHER.QWK"))
        expected = OLD + file_block() + file_block(packet="OTHER.QWK", label="OTHER")
        check.file(work, "postmail.bat", expected)
        status, _, err = setup(program, work, bif=with_packet("test.zip"))
        check.true("label in another case: status %d" % status, status == 1)
        check.equal("label in another case: stderr", by_hand(
            "I didn't change postmail.bat: it already uses the label test.\n" + LABEL_IN_USE_MEND,
            screen_block(packet="test.zip", label="test")), err)
        check.file(work, "postmail.bat", expected)


def check_empty_label(program, check):
    """No packet label: the question as always, then the lines by hand without a search for
    the file, which is left as it is."""
    for what, mnam, packet in (("mnam without a quoted value", "mnam", ""),
                               ("an empty value", 'mnam=""', ""),
                               ("a value that starts with a dot", 'mnam=".QWK"', ".QWK")):
        block = screen_block(packet=packet, label="")
        for stdin, present in ((b"y", {"postmail.bat": OLD}), (b"y nope.bat", {})):
            with harness.temp_dir() as work:
                for name, data in present.items():
                    harness.write(work, name, data)
                status, out, err = setup(program, work, bif=replaced(BIF, "mnam", mnam),
                                         stdin=stdin)
                case = "%s, %s" % (what, "file here" if present else "no file")
                check.true("%s: status %d, expected 1" % (case, status), status == 1)
                check.equal(case + ": stdout", harness.BANNER + QUESTION + b"y", out)
                check.equal(case + ": stderr", by_hand(NO_PACKET, block), err)
                for name, data in present.items():
                    check.file(work, name, data)
                if not present:
                    check.absent(work, "postmail.bat")
        with harness.temp_dir() as work:
            harness.write(work, "postmail.bat", OLD)
            status, out, _ = setup(program, work, bif=replaced(BIF, "mnam", mnam), stdin=b"n")
            check.true("%s, answered n: status %d" % (what, status), status == 0)
            check.equal(what + ", answered n: stdout", harness.BANNER + QUESTION + b"n" + FINISH,
                        out)


def check_ctrl_z(program, check):
    """DOS reads a batch file only up to its first Ctrl-Z: the block goes in there, and the
    Ctrl-Z and everything after it follow the block unchanged (more bytes than one read
    takes, and than DOS holds, on each host)."""
    more = 7000 if program.host == "dos" else 70000
    for what, head, tail in (
            ("a Ctrl-Z at the end", OLD, b"\x1a"),
            ("a Ctrl-Z and more bytes", OLD, b"\x1a\r\nold text\x1a\x00\xff" + b"z" * more),
            ("a Ctrl-Z ending a line", OLD_NO_BREAK, b"\x1a"),
            ("nothing before the Ctrl-Z", b"", b"\x1a\r\n"),
            ("an empty file", b"", b"")):
        with harness.temp_dir() as work:
            harness.write(work, "postmail.bat", head + tail)
            status, out, err = setup(program, work)
            check.true("%s: status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stdout",
                        harness.BANNER + QUESTION + b"y" + echo("postmail.bat") + FINISH, out)
            check.equal(what + ": stderr", b"", err)
            check.file(work, "postmail.bat", head + file_block() + tail)


# The most that setup holds of what follows a Ctrl-Z, to put it back after the block (the
# DOS build, in its 64 KB of data, holds 16 KB).
HELD_TAIL = 1 << 20
DOS_HELD_TAIL = 16 << 10


def check_large_files(program, check):
    """POSTMAIL.BAT is read in blocks, never held whole: one of any size gets its block at
    the end, also where the host gives setup little memory; more than setup holds after a
    Ctrl-Z makes it a file that cannot be opened, left as it was."""
    held = DOS_HELD_TAIL if program.host == "dos" else HELD_TAIL
    what = "a tail after the Ctrl-Z longer than setup holds"
    with harness.temp_dir() as work:
        data = OLD + b"\x1a" + b"z" * held
        harness.write(work, "postmail.bat", data)
        status, out, err = setup(program, work, stdin=b"y\n" + b"x\n" * 5)
        check.true("%s: status %d, expected 1" % (what, status), status == 1)
        check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + path_prompt(
            "postmail.bat") + b"".join(path_prompt("x") for _ in range(4)), out)
        check.file(work, "postmail.bat", data)
    what = "a tail that setup just holds"
    with harness.temp_dir() as work:
        head, tail = OLD, b"\x1a" + b"z" * (held - 1)
        harness.write(work, "postmail.bat", head + tail)
        status, _, _ = setup(program, work)
        check.true("%s: status %d, expected 0" % (what, status), status == 0)
        check.file(work, "postmail.bat", head + file_block() + tail)

    # A sparse file of 1 GiB under an address-space limit of 256 MiB: a run that held it
    # would end in an abort. (A sanitizer's own reservations exceed any such limit.)
    what = "1 GiB under an address-space limit"
    if program.host != "posix" or "ASAN_OPTIONS" in os.environ:
        return
    size = 1 << 30
    with harness.temp_dir() as work:
        path = harness.write(work, "postmail.bat", OLD)
        os.truncate(path, size)
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        limit = 256 << 20
        done = subprocess.run(
            program.launcher + [program.program, "/s", "TEST.BIF"], cwd=work, input=b"y",
            capture_output=True, timeout=120,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        check.true("%s: status %d, expected 0" % (what, done.returncode), done.returncode == 0)
        check.equal(what + ": stderr", b"", done.stderr)
        check.true(what + ": its size", os.path.getsize(path) == size + len(file_block()))
        with open(path, "rb") as f:
            f.seek(size)
            check.equal(what + ": the block at its end", file_block(), f.read())


def check_unreadable(program, check):
    """A file that opens for appending but cannot be read is no file setup can check, so it
    counts as not found, and stays as it is. (Root reads every file.)"""
    if program.host != "posix" or os.geteuid() == 0:
        return
    with harness.temp_dir() as work:
        path = harness.write(work, "postmail.bat", OLD)
        os.chmod(path, 0o200)
        try:
            status, out, err = setup(program, work, stdin=b"y")
        finally:
            os.chmod(path, 0o600)
        check.true("write-only file: status %d, expected 1" % status, status == 1)
        check.equal("write-only file: stdout", harness.BANNER + QUESTION + b"y"
                    + path_prompt("postmail.bat") + path_prompt("") * 4, out)
        check.file(work, "postmail.bat", OLD)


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
        if program.host == "dos" and what == "a path of 255 characters opens":
            print("left out in DOS, which holds a path of 127 characters at most: " + what)
            continue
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
                       os.path.isfile(harness.host_path(work, "harvex.ini")))

    check_labels(program, check)
    check_empty_label(program, check)
    check_ctrl_z(program, check)
    check_large_files(program, check)
    check_unreadable(program, check)
    check.finish()


if __name__ == "__main__":
    main()
