#!/usr/bin/env python3
"""harvex.scr is put in place only where the running user could write it. A temporary file
made afresh beside it, by this run only and readable by no one else until it is complete,
takes the old file's name, its bits (less set-user-ID and set-group-ID) and its owner. A
symbolic link is followed only as the kernel would follow it for this user; a loop of
links, a directory, a FIFO, a socket or a device is left as it is. Where no temporary
file can be made, the script is written into the old file itself. Leftover temporary
files of a killed run go, in any letter case.

Runs as another user go through setpriv, and need root to start them; where that is not
possible those cases are left out and the test counts as skipped (after any failure of
the others). POSIX only.
"""

import os
import re
import socket
import stat
import subprocess

import configs
import harness
import userkit
from userkit import (ME, OPENS, USER, check_made_private, check_tree, creates, snapshot,
                     trace_calls, trace_log)

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD = configs.OLD_SCRIPT
# Longer than the finished script, so that a script written in place must also be cut.
LONG_OLD = OLD * 500
TEMP = "HRVXSCR.$$$"
SCRIPT = os.path.join("SCR", "harvex.scr")
TARGET = os.path.join("keep", "real.scr")

USER_GROUP = 64011       # another group of USER, the non-root user that runs the program
OTHER = (64099, 64099)   # a third user, whose links and files no one else trusts
OWNER = (64003, 64003)   # the owner of a folder


def check_status(check, what, run, expected, fault=None):
    """The run ended with the expected status, and said nothing on standard error or, for a
    script it could not write, what fault to mend (see configs.script_fault)."""
    stderr = configs.script_fault(fault, "SCR\\harvex.scr") if fault else b""
    userkit.check_status(check, what, run, expected, stderr=stderr)


def fresh(work, script=OLD, scr_mode=0o755, scr_owner=None):
    """The full case in work, readable by every user, with keep/ beside SCR/."""
    harness.copy_tree(os.path.join(CASE, "in"), work)
    os.chmod(work, 0o755)
    for path in ("harvex.ini", os.path.join("CAP", "BBS1.CAP")):
        os.chmod(os.path.join(work, path), 0o644)
    path = harness.write(work, SCRIPT, script)
    os.chmod(path, 0o644)
    os.mkdir(os.path.join(work, "keep"), 0o755)
    scr = os.path.join(work, "SCR")
    if scr_owner:
        os.chown(scr, *scr_owner)
    os.chmod(scr, scr_mode)
    return path


def plant_link(work, text, owner=None, name=SCRIPT):
    path = os.path.join(work, name)
    if os.path.lexists(path):
        os.remove(path)
    os.symlink(text, path)
    if owner:
        os.lchown(path, *owner)


def put_file(work, relative, data=OLD, mode=0o604, owner=None):
    path = harness.write(work, relative, data)
    if owner:
        os.chown(path, *owner)
    os.chmod(path, mode)
    return path


def check_sticky_links(runner, check):
    """In a folder that anyone but its owner may write (sticky or not, its group or all), a
    link is followed only when the running user or the folder's owner owns it, as the
    kernel's protection of links in sticky folders has it; in a folder that only its owner
    may write, every link is followed."""
    # Each row: what it shows, the running user, SCR's bits and owner, the link's owner,
    # whether the link's target exists, and whether the link is followed.
    rows = [
        ("another's link", ME, 0o1777, ME, OTHER, True, False),
        ("another's dangling link into a private folder", ME, 0o1777, ME, OTHER, False, False),
        ("another's link in a folder of a third owner", ME, 0o1777, OWNER, OTHER, True, False),
        ("the running user's link in another's folder", ME, 0o1777, OWNER, ME, True, True),
        ("the folder owner's link", ME, 0o1777, OWNER, OWNER, True, True),
        ("another's link, run by a user", USER, 0o1777, ME, OTHER, True, False),
        ("another's dangling link, run by a user", USER, 0o1777, ME, OTHER, False, False),
        ("the user's own link", USER, 0o1777, ME, USER, True, True),
        ("the folder owner's link, run by a user", USER, 0o1777, ME, ME, True, True),
        ("another's link in a world-writable folder without the sticky bit", ME, 0o777, ME,
         OTHER, True, False),
        ("another's link in a sticky folder that its group may write", ME, 0o1775, ME, OTHER,
         True, False),
        ("another's link in a folder that its group may write", ME, 0o2775, ME, OTHER, True,
         False),
        ("the folder owner's link in a folder that its group may write", ME, 0o775, OWNER,
         OWNER, True, True),
        ("another's link in a folder that only its owner may write", ME, 0o755, ME, OTHER,
         True, True),
        ("another's link in a sticky folder that only its owner may write", ME, 0o1755, ME,
         OTHER, True, True),
    ]
    for what, user, scr_mode, scr_owner, link_owner, exists, followed in rows:
        if not runner.can(what, user, root=True):
            continue
        with harness.temp_dir() as work:
            fresh(work, scr_mode=scr_mode, scr_owner=scr_owner)
            os.chown(os.path.join(work, "keep"), *user)
            if exists:
                put_file(work, TARGET, owner=user)
                plant_link(work, "../" + TARGET, link_owner)
            else:
                os.mkdir(os.path.join(work, "private"), 0o700)
                os.chown(os.path.join(work, "private"), *user)
                plant_link(work, "../private/new.scr", link_owner)
            before = snapshot(work)
            result = runner.run(work, user=user)
            after = snapshot(work)
            what = "shared folder, " + what
            if followed:
                check_status(check, what, result, 0)
                check_tree(check, what, before, after, {TARGET: {
                    "kind": "file", "data": FULL, "mode": 0o604, "owner": user}})
            else:
                check_status(check, what, result, 1, "not plain")
                check_tree(check, what, before, after)


def check_folder_links(runner, check):
    """Every link of the script's path is judged by the rule above, a folder's as well as
    the script's own: another user's link to a folder, planted in a sticky folder that all
    may write, is not followed, and the folder it leads to keeps its script."""
    # Each row: what it shows, the link's owner, and whether it is followed.
    rows = [
        ("another's folder link in a sticky folder", OTHER, False),
        ("the user's own folder link in a sticky folder", ME, True),
    ]
    for what, owner, followed in rows:
        if not runner.can(what, ME, root=True):
            continue
        with harness.temp_dir() as work:
            fresh(work)
            ini = harness.read(work, "harvex.ini").replace(b'scrdir="SCR"',
                                                           b'scrdir="SHARED\\SCR"')
            harness.write(work, "harvex.ini", ini)
            os.mkdir(os.path.join(work, "SHARED"))
            os.chmod(os.path.join(work, "SHARED"), 0o1777)
            put_file(work, os.path.join("private", "harvex.scr"), OLD, mode=0o600)
            os.chmod(os.path.join(work, "private"), 0o700)
            plant_link(work, "../private", owner, name=os.path.join("SHARED", "SCR"))
            before = snapshot(work)
            result = runner.run(work)
            if followed:
                check_status(check, what, result, 0)
                check.file(work, os.path.join("private", "harvex.scr"), FULL)
            else:
                userkit.check_status(check, what, result, 1, stderr=configs.script_fault(
                    "not plain", "SHARED\\SCR\\harvex.scr"))
                check_tree(check, what, before, snapshot(work))


def chain(work, count):
    """harvex.scr as the first of count links, the last of which names keep/real.scr."""
    names = ["l%d" % i for i in range(2, count + 1)] + ["real.scr"]
    plant_link(work, "../keep/" + names[0])
    for name, following in zip(names, names[1:]):
        os.symlink(following, os.path.join(work, "keep", name))


def check_link_limits(runner, check):
    """Links are followed as far as the kernel follows them in one path, 40, and no
    further; a loop ends nowhere. What cannot be followed is left as it is."""
    loops = [
        ("a loop of two links", lambda work: (plant_link(work, "../keep/a"),
                                              os.symlink("b", os.path.join(work, "keep", "a")),
                                              os.symlink("a", os.path.join(work, "keep", "b")))),
        ("a link to itself", lambda work: plant_link(work, "harvex.scr")),
        ("a chain of 41 links", lambda work: (put_file(work, TARGET), chain(work, 41))),
    ]
    for what, make in loops:
        with harness.temp_dir() as work:
            fresh(work)
            make(work)
            before = snapshot(work)
            result = runner.run(work)
            check_status(check, what, result, 1, "not plain")
            check_tree(check, what, before, snapshot(work))
    for count in (3, 40):
        what = "a chain of %d links" % count
        with harness.temp_dir() as work:
            fresh(work)
            put_file(work, TARGET)
            chain(work, count)
            before = snapshot(work)
            result = runner.run(work)
            check_status(check, what, result, 0)
            check_tree(check, what, before, snapshot(work), {TARGET: {
                "kind": "file", "data": FULL, "mode": 0o604}})


def make_node(path, kind):
    if kind == "directory":
        os.mkdir(path)
        harness.write(path, "x", b"kept")
    elif kind == "FIFO":
        os.mkfifo(path, 0o644)
    elif kind == "socket":
        # Bound by its short name: a socket's path has a small limit of its own.
        here = os.getcwd()
        os.chdir(os.path.dirname(path))
        try:
            with socket.socket(socket.AF_UNIX) as server:
                server.bind(os.path.basename(path))
        finally:
            os.chdir(here)
    else:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))


def check_special_files(runner, check):
    """Only a regular file, or none, is replaced: harvex.scr or its link's target that is
    a directory, a FIFO, a socket or a device stays as it is, and the run does not wait
    on a FIFO."""
    for kind in ("directory", "FIFO", "socket", "device"):
        for place in ("harvex.scr", "link target"):
            what = "%s as %s" % (kind, place)
            if not runner.can(what, ME, root=kind == "device"):
                continue
            with harness.temp_dir() as work:
                fresh(work)
                if place == "harvex.scr":
                    os.remove(os.path.join(work, SCRIPT))
                try:
                    make_node(os.path.join(work, SCRIPT if place == "harvex.scr" else TARGET),
                              kind)
                except PermissionError:
                    runner.left_out.append(what + " (no device can be made here)")
                    continue
                if place != "harvex.scr":
                    plant_link(work, "../" + TARGET)
                before = snapshot(work)
                result = runner.run(work)
                check_status(check, what, result, 1, "not plain")
                check_tree(check, what, before, snapshot(work))


FD = re.compile(r"^(\d+)<([^>]*)>")
# What the traced run does with its files.
CALLS = OPENS + ",write,pwrite64,writev,fchmod,?rename,renameat,renameat2"


def on_temporary(args):
    fd = FD.match(args)
    return fd is not None and os.path.basename(fd.group(2)) == TEMP


def check_temporary_trace(check, what, calls, final_mode):
    """Each temporary file is created by this open alone, only for its owner, and gets its
    final bits after its last write and before it takes the script's name."""
    made = creates(calls, TEMP)
    check.true(what + ": two temporary files created, found %d" % len(made), len(made) >= 2)
    for n, start in enumerate(made):
        name, args, result = calls[start]
        check_made_private(check, what, TEMP, name, args)
        if result < 0:
            continue
        end = made[n + 1] if n + 1 < len(made) else len(calls)
        segment = list(enumerate(calls[start + 1:end], start + 1))
        writes = [i for i, (name, args, _) in segment
                  if name in ("write", "pwrite64", "writev") and on_temporary(args)]
        renames = [i for i, (name, args, result) in segment
                   if name.startswith("rename") and TEMP in args and result == 0]
        check.true("%s: %s never renamed" % (what, TEMP), renames != [])
        if not renames:
            continue
        chmods = [(i, args) for i, (name, args, _) in segment
                  if name == "fchmod" and on_temporary(args) and i < renames[0]]
        check.true("%s: no fchmod of %s after its writes and before its rename" % (what, TEMP),
                   chmods != [] and chmods[-1][0] > max(writes, default=start))
        check.true("%s: %s gets other bits than %o: %r" % (what, TEMP, final_mode, chmods),
                   chmods == [] or chmods[-1][1].endswith(", %04o" % final_mode))


def check_temporary_bits(runner, check):
    """The temporary file is the run's own from its creation and for its owner only; the
    finished file has the old file's bits without set-user-ID and set-group-ID, or those
    that a new file gets under the umask."""
    what = "traced"
    if runner.strace is None:
        runner.left_out.append(what)
    else:
        with harness.temp_dir() as work, trace_log(work) as log:
            os.chmod(fresh(work), 0o640)
            check_status(check, what, runner.run(work, trace=(log, CALLS)), 0)
            check_temporary_trace(check, what, trace_calls(log), 0o640)

    # Each row: what it shows, the old file's bits (None: no file; "link": a dangling link
    # of the running user), the umask, and the finished file's bits.
    rows = [
        ("set-user-ID", 0o4755, 0o022, 0o755),
        ("set-group-ID", 0o2775, 0o022, 0o775),
        ("both", 0o6755, 0o022, 0o755),
        ("sticky bit", 0o1644, 0o022, 0o1644),
        ("the umask leaves an old file's bits alone", 0o666, 0o027, 0o666),
        ("a new file, umask 022", None, 0o022, 0o644),
        ("a new file, umask 027", None, 0o027, 0o640),
        ("a new file through a dangling link, umask 027", "link", 0o027, 0o640),
    ]
    for what, mode, umask, final in rows:
        with harness.temp_dir() as work:
            path = fresh(work)
            target = SCRIPT
            if mode is None:
                os.remove(path)
            elif mode == "link":
                plant_link(work, "../" + TARGET)
                target = TARGET
            else:
                os.chmod(path, mode)
            before = snapshot(work)
            result = runner.run(work, umask=umask)
            check_status(check, what, result, 0)
            check_tree(check, what, before, snapshot(work),
                       {target: {"kind": "file", "data": FULL, "mode": final}})


def check_owner_and_writable(runner, check):
    """The finished file keeps its owner and group; a file that the running user may not
    write is left alone, whoever may write its folder."""
    file_owner = (64001, 64002)
    # Each row: what it shows, the running user, SCR's owner, where the file is, its owner
    # and bits, and whether it is replaced.
    rows = [
        ("another user's file, run by root", ME, ME, SCRIPT, file_owner, 0o640, True),
        ("another user's link target, run by root", ME, ME, TARGET, file_owner, 0o640, True),
        ("the user's file in another group of theirs", USER, USER, SCRIPT,
         (USER[0], USER_GROUP), 0o664, True),
        ("a read-only file, run by root", ME, ME, SCRIPT, ME, 0o444, True),
        ("a read-only file of the user", USER, USER, SCRIPT, USER, 0o444, False),
        ("another user's file in the user's folder", USER, USER, SCRIPT, OTHER, 0o644, False),
    ]
    for what, user, scr_owner, where, owner, mode, replaced in rows:
        if not runner.can(what, user, root=True):
            continue
        with harness.temp_dir() as work:
            fresh(work, scr_owner=scr_owner)
            if where == TARGET:
                os.chown(os.path.join(work, "keep"), *scr_owner)
                plant_link(work, "../" + TARGET)
            put_file(work, where, mode=mode, owner=owner)
            before = snapshot(work)
            result = runner.run(work, user=user)
            after = snapshot(work)
            if replaced:
                check_status(check, what, result, 0)
                check_tree(check, what, before, after, {where: {
                    "kind": "file", "data": FULL, "mode": mode, "owner": owner}})
            else:
                check_status(check, what, result, 1, "not permitted")
                check_tree(check, what, before, after)


def check_in_place(runner, check):
    """Where no temporary file can be made beside it, the script is written into the old
    file, which keeps its inode, and whatever holds the temporary name stays as it is."""

    def in_other_folder(work):
        os.chown(os.path.join(work, "SCR"), *ME)

    def temporary_directory(work):
        make_node(os.path.join(work, "SCR", TEMP), "directory")

    def another_users_temporary(work):
        in_other_folder(work)
        put_file(work, os.path.join("SCR", TEMP), b"someone else's\r\n", 0o644, OTHER)

    def temporary_link(work):
        put_file(work, os.path.join("keep", "other.txt"), b"other\r\n", 0o644)
        plant_link(work, "../keep/other.txt", name=os.path.join("SCR", TEMP))

    def dangling_temporary_link(work):
        plant_link(work, "../keep/nothere", name=os.path.join("SCR", TEMP))

    # Each row: what it shows, the running user, SCR's bits, and what else is there.
    rows = [
        ("a folder the user owns but may not write", USER, 0o555, None),
        ("another's folder the user may not write", USER, 0o755, in_other_folder),
        ("a directory at the temporary name", ME, 0o755, temporary_directory),
        ("another user's file at the temporary name in a sticky folder", USER, 0o1777,
         another_users_temporary),
        ("a link at the temporary name", ME, 0o755, temporary_link),
        ("a dangling link at the temporary name", ME, 0o755, dangling_temporary_link),
    ]
    for what, user, scr_mode, make in rows:
        if not runner.can(what, user):
            continue
        with harness.temp_dir() as work:
            path = fresh(work, LONG_OLD)
            if user == USER:
                os.chown(path, *USER)
                os.chown(os.path.join(work, "SCR"), *USER)
            if make:
                make(work)
            os.chmod(os.path.join(work, "SCR"), scr_mode)
            before = snapshot(work)
            result = runner.run(work, user=user)
            check_status(check, what, result, 0)
            old = before[SCRIPT]
            check_tree(check, what, before, snapshot(work), {SCRIPT: dict(old, data=FULL)})


def check_group_without_owner(runner, check):
    """A user who may not give the replaced script's owner still gives its group, where
    they belong to it."""
    what = "another's script in a group of the user's"
    if not runner.can(what, USER, root=True):
        return
    with harness.temp_dir() as work:
        fresh(work, scr_owner=USER)
        put_file(work, SCRIPT, OLD, mode=0o666, owner=(OTHER[0], USER_GROUP))
        before = snapshot(work)
        check_status(check, what, runner.run(work, user=USER), 0)
        check_tree(check, what, before, snapshot(work), {SCRIPT: {
            "kind": "file", "data": FULL, "mode": 0o666, "owner": (USER[0], USER_GROUP)}})


def check_in_place_rules(runner, check):
    """A folder that only lets files be added takes the script in place; a script with a
    second name is written in place only when it is the user's own, since through another
    user's hard link it would be their file."""
    what = "a folder that only lets files be added"
    with harness.temp_dir() as work:
        fresh(work, LONG_OLD)
        scr = os.path.join(work, "SCR")
        if subprocess.run(["chattr", "+a", scr], capture_output=True).returncode != 0:
            runner.left_out.append(what + " (chattr +a refused here)")
        else:
            try:
                check_status(check, what, runner.run(work), 0)
                check.file(work, SCRIPT, FULL)
                # The folder keeps what it would not let go, for a later run to replace.
                check.file(work, os.path.join("SCR", TEMP), configs.EXIT_SCRIPT)
            finally:
                subprocess.run(["chattr", "-a", scr], capture_output=True)

    # Each row: whose file has the second name, and whether it is written.
    for owner, written in ((OTHER, False), (USER, True)):
        what = "a script with a second name, of %s" % ("the user" if written else "another")
        if not runner.can(what, USER):
            continue
        with harness.temp_dir() as work:
            os.remove(fresh(work, scr_mode=0o555, scr_owner=USER))
            other = put_file(work, TARGET, OLD, mode=0o666, owner=owner)
            os.link(other, os.path.join(work, SCRIPT))
            result = runner.run(work, user=USER)
            if written:
                check_status(check, what, result, 0)
                check.file(work, TARGET, FULL)
            else:
                check_status(check, what, result, 1, "not permitted")
                check.file(work, TARGET, OLD)


def check_leftovers(runner, check):
    """A regular file that a killed run left at the temporary name, in any letter case, is
    gone after a run; a link there is no such file and stays."""
    for names in (["HRVXSCR.$$$"], ["hrvxscr.$$$"], ["HrVxScR.$$$"],
                  ["HRVXSCR.$$$", "hrvxscr.$$$", "HrVxScR.$$$"]):
        what = "leftover " + " ".join(names)
        with harness.temp_dir() as work:
            fresh(work)
            for name in names:
                put_file(work, os.path.join("SCR", name), b"half a script\r\n", 0o600)
            before = snapshot(work)
            result = runner.run(work)
            check_status(check, what, result, 0)
            check_tree(check, what, before, snapshot(work), {SCRIPT: {"data": FULL}},
                       gone=[os.path.join("SCR", name) for name in names])
    what = "a link at hrvxscr.$$$"
    with harness.temp_dir() as work:
        fresh(work)
        put_file(work, os.path.join("keep", "other.txt"), b"other\r\n", 0o644)
        plant_link(work, "../keep/other.txt", name=os.path.join("SCR", "hrvxscr.$$$"))
        before = snapshot(work)
        result = runner.run(work)
        check_status(check, what, result, 0)
        check_tree(check, what, before, snapshot(work), {SCRIPT: {"data": FULL}})


def main():
    userkit.main([check_sticky_links, check_folder_links, check_link_limits, check_special_files,
                  check_temporary_bits, check_owner_and_writable, check_in_place,
                  check_group_without_owner, check_in_place_rules, check_leftovers],
                 "links, owners and permission bits are POSIX matters", groups=[USER_GROUP])


if __name__ == "__main__":
    main()
