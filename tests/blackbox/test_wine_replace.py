#!/usr/bin/env python3
"""The Windows build's files, run under Wine on this host's own folders: what stands at a
name that Harvex writes is judged as Windows would, and a host link is never taken for a
file of Harvex's own.

harvex.scr is replaced only when it is a plain file that may be written, or through a link
to one; a link that leads nowhere, a folder or a read-only file stays as it is and the run
ends with status 1. Whatever stands at the temporary name (HRVXSCR.$$$, HRVXINI.$$$) is
removed only when it is a plain file; a link there, and what it leads to, stay, and the
script is then written in place, as it is in a folder that may not be written. Setup
refuses the names that Windows cannot create as written, and takes as POSTMAIL.BAT only a
plain file that may be written.

The temporary script gives others no rights while it is written, and no other program may
open it then; a replaced script keeps what of its rights and attributes Wine can show. Wine
shows a file's Windows rights as permission bits only roughly: what the owner may do the
group may do too (less the umask), a file's POSIX owner stays the one that Wine runs as, and
only the bits for others and the attributes tell the rights that the file was given.

Wine keeps the read-only attribute as a file without write bits, and the hidden one in
the user.DOSATTRIB extended attribute ("0x2"); the tests set and read them there. Root
may write every folder, so the closed folders are tried as another user (through setpriv,
with a Wine prefix of that user's); where that is not possible they are left out.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import time

import configs
from winekit import check_outcome, run
from setupkit import (BIF, CONFIG, DROPPED_END, HOST_NAME, INI, NAME_TOO_LONG, QUESTION,
                      already_there, by_hand, cannot_create, dos, folder_not_writable, harness,
                      path_prompt)

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD = harness.read(os.path.join(CASE, "in"), os.path.join("SCR", "harvex.scr"))
KEEP = b"another program's file\r\n"
LEFT_BY_A_KILL = b"half a script\r\n"
HIDDEN = 0x2
SYSTEM = 0x4
TIMEOUT = 30
# How long strace holds each write of the run to its temporary script.
HOLD = 4
# Creating a Wine prefix for the other user takes a while.
PREFIX_TIMEOUT = 280
USER = (64010, 64020)


def dos_attributes(path):
    try:
        return int(os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False), 16)
    except OSError:
        return 0


def keeps_dos_attributes():
    """Whether the folders of the tests take the extended attribute that holds them (tmpfs
    may not)."""
    with harness.temp_dir() as work:
        try:
            os.setxattr(harness.write(work, "probe", b""), "user.DOSATTRIB", b"0x2")
        except OSError:
            return False
    return True


def snapshot(root):
    """Everything under root, links not followed: a link's text, a folder, or a file's
    bytes, whether it is read-only, and whether it is hidden."""
    tree = {}
    for top, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                tree[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                tree[relative] = ("folder",)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    tree[relative] = ("file", f.read(), st.st_mode & 0o222 == 0,
                                      dos_attributes(path) & HIDDEN != 0)
            else:
                tree[relative] = ("other", stat.S_IFMT(st.st_mode))
    return tree


def expected_tree(before, changed=None, removed=()):
    """The tree as it was, but for files that now hold other bytes (and keep their
    attributes) and entries that are gone."""
    after = dict(before)
    for relative, data in (changed or {}).items():
        after[relative] = ("file", data) + before[relative][2:]
    for relative in removed:
        after.pop(relative)
    return after


def describe(entry):
    """An entry of a snapshot without a file's bytes."""
    return entry[:1] + entry[2:] if entry[0] == "file" else entry


def compare_trees(check, what, expected, actual):
    for relative in sorted(set(expected) | set(actual)):
        want, got = expected.get(relative), actual.get(relative)
        if want == got:
            continue
        if got is None:
            check.failures.append("%s: %s is gone" % (what, relative))
        elif want is None:
            check.failures.append("%s: %s should not exist: %r" % (what, relative, describe(got)))
        else:
            if want[0] == got[0] == "file":
                check.equal("%s: file %s" % (what, relative), want[1], got[1])
            if describe(want) != describe(got):
                check.failures.append("%s: %s is %r, expected %r"
                                      % (what, relative, describe(got), describe(want)))


def run_tree(work):
    """The full run's input, and a folder beside it for files that links lead to."""
    harness.copy_tree(os.path.join(CASE, "in"), work)
    os.mkdir(os.path.join(work, "keep"))


def setup_tree(work):
    harness.write(work, "icom.ini", dos(INI))
    harness.write(work, "TEST.BIF", dos(BIF))
    os.mkdir(os.path.join(work, "keep"))


# What a case makes in its folder, each a function of the folder.

def kept(relative, data=KEEP, read_only=False):
    def make(work):
        path = harness.write(work, relative, data)
        if read_only:
            os.chmod(path, 0o444)
    return make


def link(relative, text):
    def make(work):
        path = os.path.join(work, relative)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(text, path)
    return make


def gone(relative):
    return lambda work: os.remove(os.path.join(work, relative))


def read_only(relative):
    return lambda work: os.chmod(os.path.join(work, relative), 0o444)


def hidden(relative):
    return lambda work: os.setxattr(os.path.join(work, relative), "user.DOSATTRIB", b"0x2")


def check_script(program, check, hidden_files):
    """What stands at harvex.scr decides whether a run replaces it."""
    script = "SCR/harvex.scr"
    # Each row: what it shows, what is made, and the file that gets the
    # new script, or the fault that the run names.
    rows = [
        ("read-only script", [read_only(script)], "not permitted"),
        ("hidden script", [hidden(script)], script),
        ("link to a file", [kept("keep/real.scr", OLD), link(script, "../keep/real.scr")],
         "keep/real.scr"),
        ("link to a read-only file",
         [kept("keep/real.scr", OLD, read_only=True), link(script, "../keep/real.scr")],
         "not permitted"),
        ("link that leads nowhere", [link(script, "../keep/none.scr")], "not plain"),
        ("link in a loop", [link(script, "harvex.scr")], "not plain"),
        ("link to a folder", [kept("keep/a.txt"), link(script, "../keep")], "not plain"),
    ]
    for what, makes, outcome in rows:
        replaced = outcome if "/" in outcome else None
        expected_status = 0 if replaced else 1
        fault = b"" if replaced else configs.script_fault(outcome, "SCR\\harvex.scr")
        if "hidden" in what and not hidden_files:
            continue
        with harness.temp_dir() as work:
            run_tree(work)
            for make in makes:
                make(work)
            before = snapshot(work)
            check_outcome(check, what, run(program, [], work), expected_status, harness.BANNER,
                          fault)
            changed = {replaced: FULL} if replaced else {}
            compare_trees(check, what, expected_tree(before, changed), snapshot(work))


def check_script_temporary(program, check, hidden_files):
    """A link or a folder at the temporary script's name is left alone, and so is what a
    link leads to; the script is then written in place. Plain files left there in any
    letter case are removed."""
    rows = [
        ("link to a file at HRVXSCR.$$$",
         [kept("keep/victim"), link("SCR/HRVXSCR.$$$", "../keep/victim")], []),
        ("link to a file at hrvxscr.$$$",
         [kept("keep/victim"), link("SCR/hrvxscr.$$$", "../keep/victim")], []),
        ("link that leads nowhere at HRVXSCR.$$$", [link("SCR/HRVXSCR.$$$", "../keep/none")],
         []),
        ("folder at HRVXSCR.$$$", [kept("SCR/HRVXSCR.$$$/inside")], []),
        # With no script yet, the script is made in place where the temporary name is held.
        ("folder at HRVXSCR.$$$, no script",
         [kept("SCR/HRVXSCR.$$$/inside"), gone("SCR/harvex.scr")], []),
        ("link to a file at HRVXSCR.$$$, no script",
         [kept("keep/victim"), link("SCR/HRVXSCR.$$$", "../keep/victim"), gone("SCR/harvex.scr")],
         []),
        ("leftovers in two cases",
         [kept("SCR/HRVXSCR.$$$", LEFT_BY_A_KILL), kept("SCR/hrvxscr.$$$", LEFT_BY_A_KILL)],
         ["SCR/HRVXSCR.$$$", "SCR/hrvxscr.$$$"]),
        ("hidden leftover in another case",
         [kept("SCR/HrvxScr.$$$", LEFT_BY_A_KILL), hidden("SCR/HrvxScr.$$$")],
         ["SCR/HrvxScr.$$$"]),
    ]
    for what, makes, removed in rows:
        if "hidden" in what and not hidden_files:
            continue
        with harness.temp_dir() as work:
            run_tree(work)
            for make in makes:
                make(work)
            before = snapshot(work)
            check_outcome(check, what, run(program, [], work), 0, harness.BANNER)
            after = snapshot(work)
            if "SCR/harvex.scr" in before:
                expected = expected_tree(before, {"SCR/harvex.scr": FULL}, removed)
            else:
                check.file(work, "SCR/harvex.scr", FULL)
                after.pop("SCR/harvex.scr", None)
                expected = expected_tree(before, removed=removed)
            compare_trees(check, what, expected, after)


def check_config_temporary(program, check):
    """A link at HRVXINI.$$$ stays, and so does what it leads to: setup either cannot
    create its file or makes it whole. A plain file there in another case is removed."""
    # Each row: what it shows, what is made, and the leftovers that setup must remove, after
    # which it must succeed.
    rows = [
        ("link to a file at HRVXINI.$$$",
         [kept("keep/victim"), link("HRVXINI.$$$", "keep/victim")], []),
        ("link that leads nowhere at HRVXINI.$$$", [link("HRVXINI.$$$", "keep/none")], []),
        ("leftover at hrvxini.$$$", [kept("hrvxini.$$$", LEFT_BY_A_KILL)], ["hrvxini.$$$"]),
    ]
    for what, makes, removed in rows:
        with harness.temp_dir() as work:
            setup_tree(work)
            for make in makes:
                make(work)
            before = snapshot(work)
            status, out, err = run(program, ["/s", "TEST.BIF"], work, stdin=b"n")
            after = snapshot(work)
            if status == 0 or removed:
                check_outcome(check, what, (status, out[:len(harness.BANNER)], err), 0,
                              harness.BANNER)
                check.file(work, "harvex.ini", CONFIG)
                after.pop("harvex.ini", None)
                compare_trees(check, what, expected_tree(before, removed=removed), after)
            else:
                check_outcome(check, what, (status, out, err), 1, harness.BANNER,
                              cannot_create("harvex.ini"))
                compare_trees(check, what, before, after)


def check_config_names(program, check):
    """Names that Windows would not create as written (a device, a character it refuses, a
    final dot or blank that it drops, more than the volume takes), and a link that leads
    nowhere at the name, get the one message, and nothing is made. A path longer than the
    host takes is test_wine_long_paths.py's."""
    # Each row: the name, what is made first, and the line that says why.
    rows = [(name, None, HOST_NAME) for name in (
        "NUL", "Con", "con.ini", "nul.ini", "COM1.ini", "lpt9", "a<b.ini", "a|b.ini", "a?b.ini",
        "a*b.ini", "ab:c.ini")]
    rows += [(name, None, DROPPED_END) for name in ("harvex.ini.", "harvex.ini ")]
    rows += [
        ("x" * 252 + ".ini", None, NAME_TOO_LONG),
        ("harvex.ini", link("harvex.ini", "nowhere.ini"), already_there("harvex.ini")),
    ]
    for name, make, why in rows:
        what = "setup's file %r" % name[:40]
        with harness.temp_dir() as work:
            setup_tree(work)
            if make:
                make(work)
            before = snapshot(work)
            check_outcome(check, what, run(program, ["/s", "TEST.BIF", name], work), 1,
                          harness.BANNER, cannot_create(name, why))
            compare_trees(check, what, before, snapshot(work))


def check_postmail(program, check):
    """A POSTMAIL.BAT that is no plain file, or is read-only, is one that cannot be found:
    the path is asked for again and the file stays as it is."""
    typed = ["a1", "a2", "a3", "a4", "a5"]
    prompts = b"".join(path_prompt(path) for path in ["postmail.bat"] + typed[:4])
    rows = [
        ("FIFO", lambda work: os.mkfifo(os.path.join(work, "postmail.bat"))),
        ("link to a device", link("postmail.bat", "/dev/null")),
        ("read-only file", kept("postmail.bat", b"@echo off\r\n", read_only=True)),
    ]
    for what, make in rows:
        what = "postmail.bat a " + what
        with harness.temp_dir() as work:
            setup_tree(work)
            make(work)
            before = snapshot(work)
            result = run(program, ["/s", "TEST.BIF"], work,
                         stdin=("y" + "\n".join(typed) + "\n").encode())
            check_outcome(check, what, result, 1, harness.BANNER + QUESTION + b"y" + prompts,
                          by_hand("I couldn't find a5"))
            after = snapshot(work)
            after.pop("harvex.ini", None)
            compare_trees(check, what, before, after)


def check_rights(program, check, hidden_files):
    """A replaced script that others may not read stays so, and keeps its hidden and system
    attributes: the temporary file is made for its owner alone and the new script gets the
    old one's rights and attributes."""
    script = "SCR/harvex.scr"
    # Each row: what it shows, the old script's bits, and its attributes.
    rows = [
        ("an owner-only script", 0o600, 0),
        ("a hidden system script that its group may read", 0o640, HIDDEN | SYSTEM),
    ]
    for what, mode, attributes in rows:
        if attributes and not hidden_files:
            continue
        with harness.temp_dir() as work:
            run_tree(work)
            path = os.path.join(work, script)
            os.chmod(path, mode)
            if attributes:
                os.setxattr(path, "user.DOSATTRIB", b"0x%x" % attributes)
            check_outcome(check, what, run(program, [], work), 0, harness.BANNER)
            check.file(work, script, FULL)
            now = stat.S_IMODE(os.lstat(path).st_mode)
            check.true("%s: bits %03o, expected none for others and the owner's rw"
                       % (what, now), now & 0o007 == 0 and now & 0o600 == 0o600)
            check.equal(what + ": hidden and system attributes", b"0x%x" % attributes,
                        b"0x%x" % (dos_attributes(path) & (HIDDEN | SYSTEM)))


def check_new_file_rights(program, check):
    """A new file takes the rights that its folder passes on: Wine keeps no rights but a
    file's permission bits, shows a folder's bits as rights that its files and folders
    inherit, and shows what others may do with the new file by its bits for others. So
    setup's configuration and a new script (the one-line script that a run with a broken
    configuration leaves) get the bits for others of their folder; without its folder's
    rights, the file would keep its temporary file's, which give others none."""
    # Each row: the folder's bits.
    rows = [0o700, 0o755, 0o777]
    broken = configs.config(configs.key_lines(drop=["timeout"]))
    for mode in rows:
        with harness.temp_dir() as work:
            setup_tree(work)
            os.chmod(work, mode)
            status, _, _ = run(program, ["/s", "TEST.BIF"], work, stdin=b"n")
            check.true("setup in a %03o folder: exit status %s" % (mode, status), status == 0)
            os.mkdir(os.path.join(work, "SCR"))
            os.chmod(os.path.join(work, "SCR"), mode)
            harness.write(work, "broken.ini", broken)
            status, _, _ = run(program, ["/i", "broken.ini"], work)
            check.true("a new script in a %03o folder: exit status %s" % (mode, status),
                       status == 1)
            for what, relative in (("setup's configuration", "harvex.ini"),
                                   ("a new script", "SCR/harvex.scr")):
                try:
                    bits = stat.S_IMODE(os.lstat(os.path.join(work, relative)).st_mode)
                except FileNotFoundError:
                    check.failures.append("%s in a %03o folder: not made" % (what, mode))
                    continue
                check.true("%s in a %03o folder: bits %03o, expected %03o for others"
                           % (what, mode, bits, mode & 0o007), bits & 0o007 == mode & 0o007)
    print("left out: a folder that passes rights on to files only, and one that passes none "
          "on (the user's default rights): Wine keeps no rights but the permission bits, "
          "and shows every folder's as rights for its files and folders alike")


def check_read_only_on_a_full_disk(program, check):
    """A read-only script is refused before anything is written: on a disk without room
    the run says "Cannot write ..." for the right to write it, not that the disk is full,
    and the script stays as it was. The disk is a small tmpfs that is filled up; mounting
    one needs root."""
    what = "a read-only script on a full disk"
    with harness.temp_dir() as work:
        disk = os.path.join(work, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 capture_output=True).returncode == 0
        if not mounted:
            print("left out: %s (no tmpfs can be mounted here)" % what)
            return
        try:
            run_tree(disk)
            script = os.path.join(disk, "SCR", "harvex.scr")
            os.chmod(script, 0o444)
            try:
                with open(os.path.join(disk, "filler"), "wb") as f:
                    while True:
                        f.write(b"\0" * 4096)
                        f.flush()
            except OSError:
                pass
            before = snapshot(disk)
            check_outcome(check, what, run(program, [], disk), 1, harness.BANNER,
                          configs.script_fault("not permitted", "SCR\\harvex.scr"))
            compare_trees(check, what, before, snapshot(disk))
        finally:
            subprocess.run(["umount", disk], capture_output=True)


def check_temporary_while_written(program, check):
    """While the temporary script is written it gives others no rights, and another
    program (a copy by Wine's command interpreter) cannot open it: it is shared with no
    one. strace holds the run in each write to that file; Wine's server must not be traced
    with it, so a waiting command interpreter keeps one running from before."""
    strace = shutil.which("strace")
    if strace is None or subprocess.run([strace, "-qq", "-o", os.devnull, "true"],
                                        capture_output=True).returncode != 0:
        print("left out: the temporary script while it is written (strace cannot trace here)")
        return
    what = "the temporary script while it is written"
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    wine = program.launcher
    holder = subprocess.Popen(wine + ["cmd"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        subprocess.run(wine + ["cmd", "/c", "exit"], env=env, capture_output=True,
                       timeout=TIMEOUT)
        with harness.temp_dir() as work, tempfile.TemporaryFile() as out:
            run_tree(work)
            os.chmod(os.path.join(work, "SCR", "harvex.scr"), 0o600)
            temp = os.path.join(work, "SCR", "HRVXSCR.$$$")
            copied = os.path.join(work, "copied")
            traced = subprocess.Popen(
                [strace, "-f", "-qq", "-o", os.devnull, "-P", temp, "-e",
                 "trace=write,pwrite64,writev,pwritev", "-e",
                 "inject=write,pwrite64,writev,pwritev:delay_enter=%ds" % HOLD]
                + wine + [program.program], cwd=work, env=env, stdout=out,
                stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(temp) and time.monotonic() < deadline:
                time.sleep(0.02)
            try:
                seen = os.lstat(temp)
            except FileNotFoundError:
                seen = None
            check.true(what + ": never seen", seen is not None)
            if seen is not None:
                bits = stat.S_IMODE(seen.st_mode)
                check.true("%s: bits %03o, expected none for others" % (what, bits),
                           bits & 0o007 == 0)
                subprocess.run(wine + ["cmd", "/c", "copy", program.folder(temp),
                                       program.folder(copied)],
                               env=env, capture_output=True, timeout=TIMEOUT)
                try:
                    still = os.lstat(temp).st_ino == seen.st_ino
                except FileNotFoundError:
                    still = False
                check.true(what + ": the run did not wait while the copy was tried", still)
                check.true(what + ": another program could open it", not os.path.exists(copied))
            try:
                status = traced.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                traced.kill()
                status = traced.wait()
            out.seek(0)
            check_outcome(check, what, (status, out.read(), b""), 0, harness.BANNER)
            check.file(work, "SCR/harvex.scr", FULL)
    finally:
        holder.stdin.close()
        holder.wait(timeout=TIMEOUT)


class OtherUser:
    """Runs the program as USER, with a Wine prefix of its own, so that a folder may be
    closed to it."""

    def __init__(self, program):
        self.program = program
        self.home = None
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or setpriv is None:
            return
        self.home = tempfile.mkdtemp(prefix="harvex-user-")
        os.chown(self.home, *USER)
        self.command = [setpriv, "--reuid=%d" % USER[0], "--regid=%d" % USER[1],
                        "--clear-groups", "env", "HOME=" + self.home,
                        "WINEPREFIX=" + os.path.join(self.home, "prefix")]
        with harness.temp_dir() as work:
            os.chown(work, *USER)
            status, out, _ = self.run(["/h"], work, timeout=PREFIX_TIMEOUT)
        if status != 0 or not out.startswith(harness.BANNER):
            self.close()

    def run(self, args, work, stdin=b"", timeout=TIMEOUT):
        as_user = harness.Program(self.program.program, "")
        as_user.launcher = self.command + self.program.launcher
        try:
            return as_user.run(args, work, stdin=stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, b"", b""

    def close(self):
        if self.home:
            server = shutil.which("wineserver")
            if server:
                subprocess.run(self.command + [server, "-k"], capture_output=True)
            shutil.rmtree(self.home, ignore_errors=True)
        self.home = None


def give_to_user(work, closed):
    for top, dirs, names in os.walk(work):
        for name in [top] + [os.path.join(top, n) for n in dirs + names]:
            os.lchown(name, *USER)
    for relative in closed:
        os.chmod(os.path.join(work, relative), 0o555)


def check_closed_folders(user, check):
    """Where the folder may not be written, or the temporary name holds a file that the user
    may not remove, the script is written in place; with no script there, the run fails and
    makes nothing. Setup makes nothing in a folder closed to it."""
    def root_leftover(work):
        # A folder that everyone may write and only owners may delete from.
        folder = os.path.join(work, "SCR")
        os.chown(folder, 0, 0)
        os.chmod(folder, 0o1777)
        os.lchown(harness.write(work, "SCR/HRVXSCR.$$$", LEFT_BY_A_KILL), 0, 0)

    # Each row: what it shows, the folders closed, what else is made, the exit status, and
    # the script after the run.
    rows = [
        ("script in a closed folder", ["SCR"], None, 0, FULL),
        ("no script in a closed folder", ["SCR"], lambda work: os.remove(
            os.path.join(work, "SCR", "harvex.scr")), 1, None),
        ("another user's file at HRVXSCR.$$$", [], root_leftover, 0, FULL),
    ]
    for what, closed, make, expected_status, script in rows:
        with harness.temp_dir() as work:
            run_tree(work)
            give_to_user(work, closed)
            if make:
                make(work)
            before = snapshot(work)
            fault = b"" if script else configs.script_fault("not permitted", "SCR\\harvex.scr")
            check_outcome(check, what, user.run([], work), expected_status, harness.BANNER,
                          fault)
            changed = {"SCR/harvex.scr": script} if script else {}
            compare_trees(check, what, expected_tree(before, changed), snapshot(work))

    what = "setup in a closed folder"
    with harness.temp_dir() as work:
        setup_tree(work)
        give_to_user(work, ["."])
        before = snapshot(work)
        check_outcome(check, what, user.run(["/s", "TEST.BIF"], work), 1, harness.BANNER,
                      cannot_create("harvex.ini", folder_not_writable(".")))
        compare_trees(check, what, before, snapshot(work))


def main():
    _, program = harness.parse_args()
    if program.host != "wine":
        harness.skip("Windows attributes and Wine's view of host links")
    check = harness.Checker()
    hidden_files = keeps_dos_attributes()
    if not hidden_files:
        print("left out: hidden files (no extended attributes in %s)" % tempfile.gettempdir())
    check_script(program, check, hidden_files)
    check_script_temporary(program, check, hidden_files)
    check_config_temporary(program, check)
    check_config_names(program, check)
    check_postmail(program, check)
    check_rights(program, check, hidden_files)
    check_new_file_rights(program, check)
    check_read_only_on_a_full_disk(program, check)
    print("left out: a volume without ReplaceFileW, where the script is replaced by a "
          "rename: Wine's ReplaceFileW works by renames on every file system it reaches")
    check_temporary_while_written(program, check)
    user = OtherUser(program)
    try:
        if user.home:
            check_closed_folders(user, check)
        else:
            print("left out: folders closed to another user (needs root and setpriv)")
    finally:
        user.close()
    check.finish()


if __name__ == "__main__":
    main()
