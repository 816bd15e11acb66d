#!/usr/bin/env python3
"""Every fault that the user can mend is named, on every host.

A script that cannot be written says why: its folder is not there, it or its folder may not
be written, no plain file stands at its name, or the disk is full. A configuration, INI or
BIF that runs out names the key it was looking for and the key found before it, for every
key taken out in turn and every key put before the one it must follow. A configuration
named like Icom's INI is told as such.

Rows that need another user (root writes a read-only file on POSIX) or a small disk (a
tmpfs, which only root may mount) are left out where they cannot run, and the test then
counts as skipped once every other row has passed.
"""

import contextlib
import os
import subprocess

import configs
import userkit
from configs import config, corrupted, key_lines, no_key, out_of_order, script_fault
from setupkit import (BIF, INI, already_there, bif_unreadable, cannot_create, dos, harness,
                      icom_ini_named, ini_unreadable)

SCRIPT = "SCR\\harvex.scr"
CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"

# The keys of each file in the order they are searched.
CONFIG_KEYS = [key for key, _ in configs.KEYS]
INI_KEYS = ["capfile", "scrdir"]
BIF_KEYS = ["desc", "scac", "pauc", "nomc", "scap", "paup", "morp", "mnap", "mnbp", "mnam",
            "lmmc", "mmnp", "facc", "lbmc", "bmnp"]


@contextlib.contextmanager
def small_disk(folder, free_pages):
    """A tmpfs at folder with only free_pages pages of 4 KiB left; yields False where it
    cannot be mounted."""
    os.makedirs(folder)
    pages = free_pages + 2
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (4 * pages), "tmpfs",
                              folder], capture_output=True).returncode == 0
    try:
        if mounted:
            harness.write(folder, "FILLER", b"x" * (4096 * 2))
        yield mounted
    finally:
        if mounted:
            subprocess.run(["umount", "-l", folder], capture_output=True)


def run_tree(work, scrdir="SCR"):
    """A board's configuration, its capture file and a script folder, readable by every
    user."""
    os.chmod(work, 0o755)
    for name, data in (("harvex.ini", config(key_lines(scrdir=scrdir))),
                       ("CAPTURE.CAP", CAPTURE)):
        os.chmod(harness.write(work, name, data), 0o644)
    os.makedirs(os.path.join(work, "SCR"), exist_ok=True)
    os.chmod(os.path.join(work, "SCR"), 0o755)


def check_script_faults(program, runner, check, left_out):
    """Each cause of a script that cannot be written gives its own message and status 1,
    with the one-line script, or the script as it was, left in place."""
    posix = program.host == "posix"

    def mistyped(work):
        run_tree(work, scrdir="C:\\ICOM\\SCRIPTS")
        os.makedirs(os.path.join(work, "ICOM", "SCR"))

    def folder_at_script(work):
        run_tree(work)
        os.makedirs(os.path.join(work, "SCR", "harvex.scr"))

    def fifo_at_script(work):
        run_tree(work)
        os.mkfifo(os.path.join(work, "SCR", "harvex.scr"))

    def read_only_script(work):
        run_tree(work)
        os.chmod(harness.write(work, "SCR/harvex.scr", configs.OLD_SCRIPT), 0o444)

    def closed_folder(work):
        run_tree(work)
        os.chown(os.path.join(work, "SCR"), *userkit.USER)
        os.chmod(os.path.join(work, "SCR"), 0o555)

    # Each row: what it shows, how the tree is made, whether it must run as another user,
    # the fault, the script as composed, and the script left (None: none at all).
    rows = [
        ("a mistyped scrdir", mistyped, False, "no folder", "C:\\ICOM\\SCRIPTS\\harvex.scr",
         None),
        ("a folder at harvex.scr", folder_at_script, False, "not plain", SCRIPT, None),
    ]
    if program.host == "dos":
        left_out.append("a read-only harvex.scr: a POSIX mode, which DOSBox run by root "
                        "does not keep")
    else:
        rows.append(("a read-only harvex.scr", read_only_script, posix, "not permitted",
                     SCRIPT, configs.OLD_SCRIPT))
    if posix:
        # A FIFO cannot be told from a file by Wine's view of the host; a folder closed to
        # another user needs a Wine prefix of that user's (see test_wine_replace).
        rows += [
            ("a FIFO at harvex.scr", fifo_at_script, False, "not plain", SCRIPT, None),
            ("a script folder the user may not write", closed_folder, True, "not permitted",
             SCRIPT, None),
        ]
    for what, make, as_user, fault, script, left in rows:
        if as_user and not runner.can(what, userkit.USER):
            continue
        with harness.temp_dir() as work:
            make(work)
            if as_user:
                got = runner.run(work, user=userkit.USER)
                status, out, err = got.status, got.out, got.err
            else:
                status, out, err = program.run([], work,
                                               env={"HARVEX_DRIVE_C": program.folder(work)})
            check.true("%s: status %r, expected 1" % (what, status), status == 1)
            check.equal(what + ": stdout", harness.BANNER, out)
            # A folder not there on a mapped drive: the drive's folder is named, so that a
            # setting that names the wrong one is seen (DOS has real drives).
            drive = None
            if script.startswith("C:") and program.host != "dos":
                drive = (program.folder(work),)
            check.equal(what + ": stderr", script_fault(fault, script, drive=drive), err)
            if left is not None:
                check.file(work, "SCR/harvex.scr", left)

    what = "a full disk"
    with harness.temp_dir() as work:
        run_tree(work)
        os.rmdir(os.path.join(work, "SCR"))
        # The one-line script takes the one page left, and the finished script finds none.
        with small_disk(os.path.join(work, "SCR"), 1) as mounted:
            if not mounted:
                left_out.append(what + " (no tmpfs may be mounted here)")
            else:
                status, out, err = program.run([], work)
                check.true("%s: status %r, expected 1" % (what, status), status == 1)
                check.equal(what + ": stdout", harness.BANNER, out)
                check.equal(what + ": stderr", script_fault("incomplete", SCRIPT), err)
                check.file(work, "SCR/harvex.scr", configs.EXIT_SCRIPT)
                check.equal(what + ": the script folder", harness.as_named(
                    ["FILLER", "harvex.scr"]), harness.names(os.path.join(work, "SCR")))


def moved_before(lines, key, other):
    """The lines with the line of key put in front of the line of other."""
    line = next(l for l in lines if l.startswith(key))
    rest = [l for l in lines if l is not line]
    at = next(i for i, l in enumerate(rest) if l.startswith(other))
    return rest[:at] + [line] + rest[at:]


def key_rows(keys, lines):
    """For each key, the file's lines without it and with it out of order, each with the
    lines that must name the missing key and the one found before it, and for a key out of
    order, say that its line must come after that one."""
    rows = []
    for i, key in enumerate(keys):
        previous = keys[i - 1] if i else None
        rows.append(("%s taken out" % key, [l for l in lines if not l.startswith(key)],
                     no_key(key, previous)))
        if i:
            rows.append(("%s before %s" % (key, previous), moved_before(lines, key, previous),
                         out_of_order(key, previous)))
        else:
            # The first key put after the second: the second is then the one missed.
            rows.append(("%s after %s" % (key, keys[1]), moved_before(lines, keys[1], key),
                         out_of_order(keys[1], key)))
    return rows


def check_config_keys(program, check):
    """The loader names the key it missed, and the one found before it."""
    for what, lines, why in key_rows(CONFIG_KEYS, key_lines()):
        what = "harvex.ini, " + what
        with harness.temp_dir() as work:
            run_tree(work)
            harness.write(work, "harvex.ini", config(lines))
            status, out, err = program.run([], work)
            check.true("%s: status %d, expected 1" % (what, status), status == 1)
            check.equal(what + ": stderr", corrupted("harvex.ini", why), err)


def setup_failure(program, check, what, ini, bif, args, stderr):
    """Setup with the INI's and the BIF's lines stops with the message and makes nothing."""
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(ini))
        harness.write(work, "TEST.BIF", dos(bif))
        status, out, err = program.run(["/s", "TEST.BIF"] + args, work, stdin=b"n")
        check.true("%s: status %d, expected 1" % (what, status), status == 1)
        check.equal(what + ": stdout", harness.BANNER, out)
        check.equal(what + ": stderr", stderr, err)
        check.equal(what + ": the folder", harness.as_named(["TEST.BIF", "icom.ini"]),
                    harness.names(work))


def check_setup_keys(program, check):
    """Setup names the key of the INI or the BIF that it missed."""
    for what, lines, why in key_rows(INI_KEYS, INI):
        setup_failure(program, check, "icom.ini, " + what, lines, BIF, [],
                      ini_unreadable("icom.ini", why))
    for what, lines, why in key_rows(BIF_KEYS, BIF):
        setup_failure(program, check, "TEST.BIF, " + what, INI, lines, [],
                      bif_unreadable("TEST.BIF", why))


def check_icom_ini_named(program, check):
    """A configuration named like Icom's INI, as the usage line invites, is told as such, and
    the block never tells the user to delete or rename it: it holds all of Icom's settings.
    Its spelling is not told either. A file of that name that is no Icom INI keeps the
    usual block."""
    for name in ("icom.ini", "ICOM.INI"):
        setup_failure(program, check, "/s TEST.BIF " + name, INI, BIF, [name],
                      icom_ini_named(name))
    setup_failure(program, check, "/s TEST.BIF TEST.BIF", INI, BIF, ["TEST.BIF"],
                  cannot_create("TEST.BIF", already_there("TEST.BIF")))


def check_plain_inputs(program, check):
    """A file that Harvex only reads is read only when it is a plain file: a FIFO would
    block the open, /dev/zero would never end. The capture file then counts as missing (and
    is told as such), the others as files that cannot be opened. (The configuration still asks for
    bulletin 5 every time.)"""
    def fifo(work, name):
        os.remove(os.path.join(work, name))
        os.mkfifo(os.path.join(work, name))

    def zero(work, name):
        os.remove(os.path.join(work, name))
        os.symlink("/dev/zero", os.path.join(work, name))

    no_config = configs.not_found("harvex.ini")
    for make in (fifo, zero):
        what = "capture file, %s" % make.__name__
        with harness.temp_dir() as work:
            run_tree(work)
            make(work, "CAPTURE.CAP")
            status, _, err = program.run([], work, timeout=20)
            check.true("%s: status %d, expected 0" % (what, status), status == 0)
            check.equal(what + ": stderr", configs.NO_CAPTURE, err)
            check.true(what + ": no bulletin of the capture file's",
                       b"BLT-0.3" not in harness.read(work, "SCR/harvex.scr"))
        what = "configuration, %s" % make.__name__
        with harness.temp_dir() as work:
            run_tree(work)
            make(work, "harvex.ini")
            status, _, err = program.run([], work, timeout=20)
            check.equal(what + ": stderr", no_config, err)
        for name, message in (("TEST.BIF", b"Cannot find TEST.BIF."),
                              ("icom.ini", b"Cannot find icom.ini.")):
            what = "%s, %s" % (name, make.__name__)
            with harness.temp_dir() as work:
                harness.write(work, "icom.ini", dos(INI))
                harness.write(work, "TEST.BIF", dos(BIF))
                make(work, name)
                status, _, err = program.run(["/s", "TEST.BIF"], work, stdin=b"n", timeout=20)
                check.true("%s: status %d, expected 1" % (what, status), status == 1)
                check.true(what + ": " + err.decode(errors="replace"), err.startswith(message))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    left_out = []
    runner = userkit.Runner(program) if program.host == "posix" else None
    check_script_faults(program, runner, check, left_out)
    check_config_keys(program, check)
    check_setup_keys(program, check)
    check_icom_ini_named(program, check)
    if program.host == "posix":
        check_plain_inputs(program, check)
    if runner is not None:
        left_out += runner.left_out
    if left_out and not check.failures:
        harness.skip("; ".join(left_out))
    check.finish()


if __name__ == "__main__":
    main()
