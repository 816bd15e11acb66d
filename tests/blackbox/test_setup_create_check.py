#!/usr/bin/env python3
"""Setup's own files on a POSIX host. The configuration is made only where a file of its
name can be created afresh: any name that cannot be (taken in any letter case, by a
dangling link too, or with a trailing dot or blank, in no folder or one the user may not
write, too long, empty, a folder) gets the one message, at the moment when setup first
creates the file, and nothing is made. Its temporary file is the run's own, for its owner
only, and the finished file has the bits of a new file under the umask. POSTMAIL.BAT is a
regular file or none: a FIFO, a device or standard input is a file that cannot be found,
and is never read. The file is read and written through one descriptor.

The case that runs as another user goes through setpriv and needs root; where that is not
possible it is left out and the test counts as skipped (after any failure of the others).
"""

import os
import stat

import userkit
from setupkit import (BIF, DROPPED_END, EMPTY_NAME, INI, NAME_TOO_LONG, QUESTION, already_there,
                      by_hand, cannot_create, dos, echo, file_block, folder_not_writable, harness,
                      message, no_folder, path_prompt, replaced)
from userkit import (ME, OPENS, USER, check_made_private, check_status, check_tree, creates,
                     opens, snapshot, trace_calls, trace_log)

OLD_CONFIG = b"HARVEX1\r\nmy own edits\r\n"
OLD_POSTMAIL = b"@echo off\r\ncd \\ICOM\r\n"
# A user who owns nothing here, whose links no one else follows in a shared folder.
OTHER = (64099, 64099)
TEMP = "HRVXINI.$$$"


def setup(runner, work, args=(), stdin=b"n", **options):
    """Runs harvex /s TEST.BIF with args; returns a userkit.Run."""
    return runner.run(work, ["/s", "TEST.BIF"] + list(args), stdin=stdin, **options)


def check_unchanged(check, what, before, after):
    """Every entry is as it was: its kind, bits, and bytes or text."""
    check_tree(check, what, before, after, ignored=("owner", "ino"))


def fresh(work, files=None):
    """icom.ini and TEST.BIF, with any other files (a name ending in "/" is a folder),
    all readable by every user."""
    os.chmod(work, 0o755)
    files = dict({"icom.ini": dos(INI), "TEST.BIF": dos(BIF)}, **(files or {}))
    for name, data in files.items():
        if name.endswith("/"):
            os.makedirs(os.path.join(work, name))
        else:
            os.chmod(harness.write(work, name, data), 0o644)


def deep_folders(work, parts):
    """Folders below work, one inside another, made by descriptor: their path is longer
    than any path the host takes whole."""
    fd = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for part in parts:
            os.mkdir(part, dir_fd=fd)
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)


FOLDER = "d" * 200
DEEP = (FOLDER + "/") * 21 + "harvex.ini"
LONG_NAME = "c" * 252 + ".ini"


def dangling_link(name):
    """A link of that name to new.ini, which is not there."""
    return lambda work: os.symlink("new.ini", os.path.join(work, name))


def closed_folder(work):
    """SUB, which only its owner (root) may enter."""
    os.mkdir(os.path.join(work, "SUB"), 0o700)


def check_create(runner, check):
    """A configuration that cannot be created gives one message and status 1 once the BIF
    and the INI were found good, and leaves every file as it was."""
    # Each row: what it shows, the files, the arguments after the BIF, the user, and the
    # expected standard error.
    rows = [
        ("HARVEX.INI exists", {"HARVEX.INI": OLD_CONFIG}, [], ME,
         cannot_create("harvex.ini", already_there("harvex.ini", "HARVEX.INI"))),
        # A link whose target is not there is a name taken all the same, in any letter
        # case: nothing is made through it.
        ("a dangling link HARVEX.INI", dangling_link("HARVEX.INI"), [], ME,
         cannot_create("harvex.ini", already_there("harvex.ini", "HARVEX.INI"))),
        ("a dangling link harvex.ini", dangling_link("harvex.ini"), [], ME,
         cannot_create("harvex.ini", already_there("harvex.ini"))),
        # The spelling is the entry's own name beside the name as typed, not the whole path.
        ("harvex.ini exists in a folder, as typed", {"SUB/harvex.ini": OLD_CONFIG},
         ["SUB/harvex.ini"], ME, cannot_create("SUB/harvex.ini", already_there("SUB/harvex.ini"))),
        ("HARVEX.INI exists in a folder", {"SUB/HARVEX.INI": OLD_CONFIG}, ["SUB/harvex.ini"], ME,
         cannot_create("SUB/harvex.ini", already_there("SUB/harvex.ini", "HARVEX.INI"))),
        # The temporary name held by a folder: the configuration's own name is free, so no
        # line says it is there.
        ("a folder at the temporary name", {TEMP + "/": None}, [], ME,
         cannot_create("harvex.ini")),
        ("a folder the user may not enter", closed_folder, ["SUB/harvex.ini"], USER,
         cannot_create("SUB/harvex.ini", folder_not_writable("SUB"))),
        ("a folder that does not exist", {}, ["NODIR/harvex.ini"], ME,
         cannot_create("NODIR/harvex.ini", no_folder("NODIR"))),
        ("a current folder the user may not write", {}, [], USER,
         cannot_create("harvex.ini", folder_not_writable("."))),
        ("a folder the user may not write", {"SUB/": None}, ["SUB/harvex.ini"], USER,
         cannot_create("SUB/harvex.ini", folder_not_writable("SUB"))),
        ("a name of 256 characters", {}, [LONG_NAME], ME, cannot_create(LONG_NAME, NAME_TOO_LONG)),
        ("a path over 4096 characters through folders that exist", "deep", [DEEP], ME,
         cannot_create(DEEP, NAME_TOO_LONG)),
        ("a path over 4096 characters through no folders", {}, [DEEP.replace("d", "x")], ME,
         cannot_create(DEEP.replace("d", "x"), NAME_TOO_LONG)),
        ("the empty name", {}, [""], ME, cannot_create("", EMPTY_NAME)),
        ("a name ending in a folder separator", {"SUB/": None}, ["SUB/"], ME,
         cannot_create("SUB/", EMPTY_NAME)),
        ("a name ending in a dot", {}, ["harvex.ini."], ME,
         cannot_create("harvex.ini.", DROPPED_END)),
        ("a name ending in a blank", {}, ["harvex.ini "], ME,
         cannot_create("harvex.ini ", DROPPED_END)),
        ("a name ending in a dot, beside harvex.ini", {"harvex.ini": OLD_CONFIG},
         ["harvex.ini."], ME, cannot_create("harvex.ini.", DROPPED_END)),
        ("a name ending in a blank, beside harvex.ini", {"harvex.ini": OLD_CONFIG},
         ["harvex.ini "], ME, cannot_create("harvex.ini ", DROPPED_END)),
        ("a folder link of another's in a sticky folder", "shared", ["SHARED/CFG/harvex.ini"],
         ME, cannot_create("SHARED/CFG/harvex.ini", folder_not_writable("SHARED/CFG"))),
        ("harvex.ini exists and the INI has no scrdir",
         {"harvex.ini": OLD_CONFIG, "icom.ini": dos(replaced(INI, "scrdir", None))}, [], ME,
         cannot_create("harvex.ini", already_there("harvex.ini"))),
        # The BIF and the INI are checked before the configuration.
        ("a bad BIF beside harvex.ini", {"harvex.ini": OLD_CONFIG, "TEST.BIF": b"ibif\r\n"},
         [], ME, message("TEST.BIF does not appear to be a valid BIF.",
                         "Please check to see that TEST.BIF is a valid BIF file and try again.")),
        ("a bad INI and a folder that does not exist", {"icom.ini": b"iini\r\n"},
         ["NODIR/harvex.ini"], ME,
         message("icom.ini does not appear to be a valid INI file.",
                 "Please check to see that icom.ini is a valid INI file and try again.")),
    ]
    for what, files, args, user, expected in rows:
        if not runner.can(what, user, root=files == "shared"):
            continue
        with harness.temp_dir() as work:
            if files == "deep":
                fresh(work)
                deep_folders(work, [FOLDER] * 21)
            elif files == "shared":
                fresh(work, {"private/": None})
                shared_link("CFG", "")(work)
            elif callable(files):
                fresh(work)
                files(work)
            else:
                fresh(work, files)
            before = snapshot(work)
            run = setup(runner, work, args, user=user)
            if check_status(check, what, run, 1):
                check.equal(what + ": stdout", harness.BANNER, run.out)
                check.equal(what + ": stderr", expected, run.err)
            check_unchanged(check, what, before, snapshot(work))


def check_create_boundaries(runner, check):
    """The longest name the folder takes, and the longest path the host takes, are taken;
    one character more is refused (for the name, in the rows above)."""
    name_max = os.pathconf(".", "PC_NAME_MAX")
    deep_prefix = (FOLDER + "/") * 20
    rows = [
        ("a name as long as the folder allows", None, "c" * (name_max - 4) + ".ini"),
        # PATH_MAX counts the NUL that ends a path: one short of it is the longest.
        ("a path one short of PATH_MAX", 20,
         deep_prefix + "p" * (os.pathconf(".", "PC_PATH_MAX") - 1 - len(deep_prefix))),
    ]
    for what, depth, name in rows:
        with harness.temp_dir() as work:
            fresh(work)
            if depth:
                deep_folders(work, [FOLDER] * depth)
                longer = name + "p"
                run = setup(runner, work, [longer])
                if check_status(check, what + ", one more", run, 1):
                    check.equal(what + ", one more: stderr",
                                cannot_create(longer, NAME_TOO_LONG), run.err)
            run = setup(runner, work, [name])
            check_status(check, what, run, 0)
            fd = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
            try:
                folder, _, base = name.rpartition("/")
                inner = os.open(folder, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd) if folder \
                    else os.dup(fd)
                try:
                    check.true(what + ": made", base in os.listdir(inner))
                finally:
                    os.close(inner)
            finally:
                os.close(fd)


def check_config_bits(runner, check):
    """The temporary configuration is created by this run alone and for its owner only;
    the finished one has the bits of a new file under the umask."""
    if runner.strace is None:
        runner.left_out.append("traced setup")
    else:
        with harness.temp_dir() as work, trace_log(work) as log:
            fresh(work)
            check_status(check, "traced setup", setup(runner, work, trace=(log, OPENS)), 0)
            calls = trace_calls(log)
            made = [calls[i] for i in creates(calls, TEMP)]
            check.true("traced setup: %s never created" % TEMP, made != [])
            for call, args, _ in made:
                check_made_private(check, "traced setup", TEMP, call, args)

    for umask, mode in ((0o022, 0o644), (0o027, 0o640), (0o002, 0o664)):
        what = "umask %03o" % umask
        with harness.temp_dir() as work:
            fresh(work)
            check_status(check, what, setup(runner, work, umask=umask), 0)
            path = os.path.join(work, "harvex.ini")
            check.true(what + ": harvex.ini missing", os.path.isfile(path))
            if os.path.isfile(path):
                check.equal(what + ": harvex.ini's bits", oct(mode).encode(),
                            oct(stat.S_IMODE(os.stat(path).st_mode)).encode())
            check.absent(work, TEMP)


def shared_link(name, target):
    """A sticky folder SHARED that all may write, with another user's link of that name to
    private/target, where a POSTMAIL.BAT stands."""
    def make(work):
        harness.write(work, "private/REAL.BAT", OLD_POSTMAIL)
        harness.write(work, "private/postmail.bat", OLD_POSTMAIL)
        shared = os.path.join(work, "SHARED")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.symlink("../private/" + target, os.path.join(shared, name))
        os.lchown(os.path.join(shared, name), *OTHER)
    return make


def check_postmail_kind(runner, check):
    """A POSTMAIL.BAT that is no regular file, found or typed, is one that cannot be found:
    the path is asked for again, nothing is read from it and it stays as it is."""
    def fifo(name):
        return lambda work: os.mkfifo(os.path.join(work, name), 0o644)

    def link(text, then=None):
        def make(work):
            if then:
                then(work)
            os.symlink(text, os.path.join(work, "postmail.bat"))
        return make

    later = ["a2", "a3", "a4", "a5"]
    # Each row: what it shows, what is made in the folder, and the five typed paths.
    rows = [
        ("postmail.bat is a FIFO", fifo("postmail.bat"), ["a1"] + later),
        ("postmail.bat is a link to /dev/zero", link("/dev/zero"), ["a1"] + later),
        ("postmail.bat is a link to a FIFO", link("pipe", fifo("pipe")), ["a1"] + later),
        ("/dev/stdin typed", None, ["/dev/stdin"] + later),
        ("/dev/zero typed", None, ["/dev/zero"] + later),
        ("a FIFO typed", fifo("pipe"), ["pipe"] + later),
        # In a sticky folder that all may write, another user's link is not followed, at
        # the name or at a folder of the path.
        ("another's link in a sticky folder", shared_link("postmail.bat", "REAL.BAT"),
         ["SHARED/postmail.bat"] + later),
        ("another's folder link in a sticky folder", shared_link("ICOM", ""),
         ["SHARED/ICOM/postmail.bat"] + later),
    ]
    for what, make, typed in rows:
        if "another's" in what and not runner.can(what, ME, root=True):
            continue
        with harness.temp_dir() as work:
            fresh(work)
            if make:
                make(work)
            before = snapshot(work)
            run = setup(runner, work, stdin=("y" + "\n".join(typed) + "\n").encode())
            if check_status(check, what, run, 1):
                prompts = b"".join(path_prompt(path) for path in ["postmail.bat"] + typed[:4])
                check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + prompts,
                            run.out)
                check.equal(what + ": stderr", by_hand("I couldn't find " + typed[4]), run.err)
            after = snapshot(work)
            after.pop("harvex.ini", None)
            check_unchanged(check, what, before, after)

    # A link to a regular file is that file.
    what = "postmail.bat is a link to a regular file"
    with harness.temp_dir() as work:
        fresh(work, {"real/POSTMAIL.BAT": OLD_POSTMAIL})
        os.symlink("real/POSTMAIL.BAT", os.path.join(work, "postmail.bat"))
        run = setup(runner, work, stdin=b"y")
        check_status(check, what, run, 0)
        check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + echo("postmail.bat")
                    + b"\nDone!\n\n", run.out)
        check.file(work, "real/POSTMAIL.BAT", OLD_POSTMAIL + file_block())
        check.true(what + ": postmail.bat is no longer a link",
                   os.path.islink(os.path.join(work, "postmail.bat")))


def check_one_descriptor(runner, check):
    """POSTMAIL.BAT is opened once, for reading and writing, during an update."""
    what = "traced update"
    if runner.strace is None:
        runner.left_out.append(what)
        return
    with harness.temp_dir() as work:
        fresh(work, {"postmail.bat": OLD_POSTMAIL})
        with trace_log(work) as log:
            run = setup(runner, work, stdin=b"y", trace=(log, OPENS))
            calls = trace_calls(log)
        opened = [calls[i][1] for i in opens(calls, "postmail.bat")
                  if calls[i][2] >= 0 and "O_PATH" not in calls[i][1]]
        check_status(check, what, run, 0)
        check.true("%s: postmail.bat opened %d times, expected once: %r" % (what, len(opened),
                                                                           opened),
                   len(opened) == 1)
        check.true("%s: postmail.bat opened without O_RDWR: %r" % (what, opened),
                   all("O_RDWR" in args for args in opened))
        check.file(work, "postmail.bat", OLD_POSTMAIL + file_block())


def main():
    userkit.main([check_create, check_create_boundaries, check_config_bits, check_postmail_kind,
                  check_one_descriptor],
                 "FIFOs, devices, permission bits and system call traces are POSIX matters")


if __name__ == "__main__":
    main()
