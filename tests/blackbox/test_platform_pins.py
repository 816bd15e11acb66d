#!/usr/bin/env python3
"""How the POSIX host's file layer meets disks, folders and faults that the other tests
leave alone:

- the configuration beside the program (its drive and directory from argument 0) on a
  drive that cannot be reached gets the drive message, and on a mapped drive is read;
- a script folder on a read-only disk is one the user may not write, not a full disk,
  even for root; a folder put at harvex.scr after it was judged, met only by the rename,
  is no plain file that Harvex may replace;
- a scrdir that climbs twice from the current folder, or climbs out of a folder just
  below the host's root, leads where DOS would put the script;
- a script copied in place because a sticky folder refuses the rename is cut to its new
  length: nothing of the longer file it replaced is left at its end;
- a POSTMAIL.BAT whose read fails after its first block is one that cannot be opened,
  never a file that ends there: it stays as it was and the path is asked for again.

The read-only disk needs a tmpfs (only root may mount one), the copy in place root and
another user, the folder met at the rename and the failed read strace; a row that cannot
run here is left out, and the test then counts as skipped once every other row passed.
"""

import contextlib
import os
import shutil
import subprocess
import time

import configs
import userkit
from configs import config, key_lines, script_fault
from setupkit import BIF, CONFIG, INI, QUESTION, by_hand, dos, harness, path_prompt
from test_drive_unreachable import look_alikes, no_folder_named, not_a_folder
from userkit import USER, check_status, check_tree, snapshot

TIMEOUT = 30
CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
SCRIPT = "SCR\\harvex.scr"
FULL = harness.read(os.path.join(CASE, "expect", "files"), "SCR/harvex.scr")
CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"
POSTMAIL = b"@echo off\r\ncd \\ICOM\r\n"
# A user who owns a file here and runs nothing.
OTHER = (64099, 64099)


def environment(traced):
    env = dict(os.environ)
    if traced:
        # A sanitizer build's leak check cannot run under a tracer.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def readable_tree(work):
    """The full-script case in work, every file and folder readable by every user."""
    harness.copy_tree(os.path.join(CASE, "in"), work)
    for top, dirs, files in os.walk(work):
        os.chmod(top, 0o755)
        for name in files:
            os.chmod(os.path.join(top, name), 0o644)


def check_config_beside_program(runner, check):
    """Run mode started as Q:\\ICOM\\harvex, with no harvex.ini in the current folder,
    looks for Q:\\ICOM\\harvex.ini: on a drive that cannot be reached it says so and stops;
    on a mapped drive it reads the configuration there. Look-alikes of the drive's files
    in the current folder are never taken for them."""
    name = "HARVEX_DRIVE_Q"
    argv0 = "Q:\\ICOM\\harvex"
    beside = "Q:\\ICOM\\harvex.ini"
    os.environ.pop(name, None)
    # Each row: what it shows, whether the drive's host path is a file (else a folder that
    # holds the configuration), HARVEX_DRIVE_Q given that path (None: unset), and whether
    # the run reads the configuration there (else it stops at the drive).
    rows = [
        ("HARVEX_DRIVE_Q unset", False, lambda drive: None, False),
        ("HARVEX_DRIVE_Q empty", False, lambda drive: "", False),
        ("HARVEX_DRIVE_Q names a file", True, lambda drive: drive, False),
        ("HARVEX_DRIVE_Q names a missing folder", False, lambda drive: drive + "/missing",
         False),
        ("HARVEX_DRIVE_Q names the drive", False, lambda drive: drive, True),
    ]
    for what, drive_is_file, setting, runs in rows:
        with harness.temp_dir() as root:
            work = os.path.join(root, "work")
            for relative, data in look_alikes("Q").items():
                harness.write(work, relative, data)
            drive = os.path.join(root, "drive")
            if drive_is_file:
                harness.write(root, "drive", b"no folder\r\n")
            else:
                harness.write(drive, "ICOM/HARVEX.INI", config(key_lines(
                    capfile="Q:\\ICOM\\CAPTURE.CAP", scrdir="Q:\\ICOM\\SCR")))
                harness.write(drive, "ICOM/CAPTURE.CAP", CAPTURE)
                os.makedirs(os.path.join(drive, "ICOM", "SCR"))
            value = setting(drive)
            env = environment(False)
            if value is not None:
                env[name] = value
            before = snapshot(root)
            try:
                done = subprocess.run([argv0], executable=runner.program.program, cwd=work,
                                      env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                check.true("%s: no end within %d s" % (what, TIMEOUT), False)
                continue
            after = snapshot(root)
            if runs:
                check.true("%s: status %d, expected 0" % (what, done.returncode),
                           done.returncode == 0)
                check.equal(what + ": stderr", b"", done.stderr)
                script = after.pop(os.path.join("drive", "ICOM", "SCR", "harvex.scr"), {})
                check.true(what + ": the script on the drive names bulletin 7",
                           b'capture "BLT-0.7"' in script.get("data", b""))
            else:
                check.true("%s: status %d, expected 1" % (what, done.returncode),
                           done.returncode == 1)
                check.equal(what + ": stderr", not_a_folder(value, "Q") if value
                            else no_folder_named(beside, "Q"), done.stderr)
            check.equal(what + ": stdout", harness.BANNER, done.stdout)
            check_tree(check, what, before, after)


@contextlib.contextmanager
def read_only_disk(folder, files):
    """A tmpfs at folder that holds files and is then made read-only; yields False where
    none may be mounted."""
    os.makedirs(folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs",
                              folder], capture_output=True).returncode == 0
    try:
        if mounted:
            for relative, data in files.items():
                harness.write(folder, relative, data)
            mounted = subprocess.run(["mount", "-o", "remount,ro", folder],
                                     capture_output=True).returncode == 0
        yield mounted
    finally:
        if os.path.ismount(folder):
            subprocess.run(["umount", "-l", folder], capture_output=True)


def check_read_only_disk(runner, check):
    """A script folder on a read-only disk cannot be written, by root either: the run ends
    with the message for a script the user may not write, and the disk is as it was."""
    # Each row: what it shows, and the files on the disk.
    rows = [
        ("an empty script folder on a read-only disk", {}),
        ("a script on a read-only disk", {"harvex.scr": configs.OLD_SCRIPT}),
    ]
    for what, files in rows:
        with harness.temp_dir() as work:
            readable_tree(work)
            shutil.rmtree(os.path.join(work, "SCR"))
            with read_only_disk(os.path.join(work, "SCR"), files) as mounted:
                if not mounted:
                    runner.left_out.append(what + " (no read-only tmpfs may be mounted here)")
                    continue
                before = snapshot(work)
                run = runner.run(work)
                if check_status(check, what, run, 1, script_fault("not permitted", SCRIPT)):
                    check.equal(what + ": stdout", harness.BANNER, run.out)
                check_tree(check, what, before, snapshot(work))


def check_folder_at_rename(runner, check):
    """A folder put at harvex.scr after the walk judged the file there, while the rename of
    the one-line script is held back, is met by that rename alone: the run says that no
    plain file stands there, the folder stays, and the temporary file is gone."""
    what = "a folder at harvex.scr by the time of the rename"
    if runner.strace is None:
        runner.left_out.append(what + " (strace cannot trace here)")
        return
    with harness.temp_dir() as work:
        readable_tree(work)
        script = os.path.join(work, "SCR", "harvex.scr")
        log = work + ".trace"
        calls = "rename,renameat,?renameat2"
        command = [runner.strace, "-f", "-qq", "-o", log, "-e", "trace=" + calls,
                   "-e", "inject=%s:delay_enter=2000000:when=1" % calls,
                   runner.program.program]
        child = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=environment(True))
        try:
            deadline = time.monotonic() + TIMEOUT
            seen = False
            while not seen and time.monotonic() < deadline and child.poll() is None:
                time.sleep(0.02)
                if os.path.exists(log):
                    with open(log, errors="replace") as f:
                        seen = "rename" in f.read()
            check.true(what + ": the rename was never reached", seen)
            if seen:
                os.remove(script)
                os.mkdir(script)
            out, err = child.communicate(timeout=TIMEOUT)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            if os.path.exists(log):
                os.remove(log)
        check.true("%s: status %d, expected 1" % (what, child.returncode),
                   child.returncode == 1)
        check.equal(what + ": stdout", harness.BANNER, out)
        check.equal(what + ": stderr", script_fault("not plain", SCRIPT), err)
        check.true(what + ": harvex.scr is still a folder", os.path.isdir(script))
        check.equal(what + ": the script folder", b"harvex.scr",
                    b" ".join(sorted(name.encode()
                                     for name in os.listdir(os.path.join(work, "SCR")))))


def host_climb(work):
    """work's folder S named from the host's root through a ".." out of the folder just
    below the root: /tmp/../tmp/.../S."""
    parts = os.path.realpath(work).strip("/").split("/")
    return "\\" + "\\".join([parts[0], ".."] + parts + ["S"])


def check_climbs(runner, check):
    """The script lands where DOS would put it when scrdir climbs: the folder a ".." leads
    to is the one above the folder named before it, also past the folder the run started
    in, and the root once a folder just below it is left. A folder S stands at every level,
    so that a climb too short or too long finds one and the script lands in the wrong one."""
    levels = ("S", "A/S", "A/B/S")
    # Each row: what it shows, scrdir given the work folder, and where the script lands.
    rows = [
        ("..\\S, from A\\B", lambda work: "..\\S", "A/S"),
        ("..\\..\\S, from A\\B", lambda work: "..\\..\\S", "S"),
        (".. out of the folder below the host's root", host_climb, "S"),
    ]
    for what, scrdir, lands in rows:
        with harness.temp_dir() as work:
            for level in levels:
                os.makedirs(os.path.join(work, level))
            start = os.path.join(work, "A", "B")
            harness.write(start, "harvex.ini", config(key_lines(scrdir=scrdir(work))))
            harness.write(start, "CAPTURE.CAP", CAPTURE)
            run = runner.run(start)
            if check_status(check, what, run, 0, b""):
                check.equal(what + ": stdout", harness.BANNER, run.out)
            for level in levels:
                there = os.listdir(os.path.join(work, level))
                check.equal("%s: in %s" % (what, level),
                            b"harvex.scr" if level == lands else b"",
                            " ".join(sorted(there)).encode())
            landed = os.path.join(work, lands, "harvex.scr")
            check.true(what + ": the script names bulletin 7", os.path.isfile(landed)
                       and b'capture "BLT-0.7"' in harness.read(work, lands + "/harvex.scr"))


def check_copy_cut(runner, check):
    """In a sticky folder that root owns, harvex.scr is another user's file that anyone may
    write, longer than the new script. The user running Harvex may not rename over it, so
    each script is copied in place: the file ends exactly with the finished script's bytes,
    nothing of the old file after them, and stays its owner's, with its bits."""
    what = "a copy in place over a longer file"
    if not runner.can(what, USER, root=True):
        return
    old = b"; the other user's own, longer script\r\n" * (2 * len(FULL) // 40)
    with harness.temp_dir() as work:
        readable_tree(work)
        folder = os.path.join(work, "SCR")
        os.chown(folder, 0, 0)
        os.chmod(folder, 0o1777)
        script = os.path.join(folder, "harvex.scr")
        harness.write(work, "SCR/harvex.scr", old)
        os.chown(script, *OTHER)
        os.chmod(script, 0o666)
        before = snapshot(work)
        run = runner.run(work, user=USER)
        if check_status(check, what, run, 0, b""):
            check.equal(what + ": stdout", harness.BANNER, run.out)
        # The same file, its inode, owner and bits, with the new bytes alone.
        name = os.path.join("SCR", "harvex.scr")
        check_tree(check, what, before, snapshot(work),
                   changed={name: dict(before[name], data=FULL)})


def check_postmail_read_fails(runner, check):
    """POSTMAIL.BAT is larger than one block of reading, and the read after the first block
    fails: the file is one that cannot be opened, so nothing goes in after the part read,
    it stays as it was, and the path is asked for again (input then ends)."""
    what = "a POSTMAIL.BAT whose second read fails"
    if runner.strace is None:
        runner.left_out.append(what + " (strace cannot trace here)")
        return
    # Setup reads the file 64 KiB at a time: this one takes two reads and an end.
    postmail = POSTMAIL + b"rem a line that fills the file\r\n" * 3000
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        path = harness.write(work, "postmail.bat", postmail)
        command = [runner.strace, "-f", "-qq", "-o", os.devnull, "-P", os.path.realpath(path),
                   "-e", "trace=read", "-e", "inject=read:error=EIO:when=2",
                   runner.program.program, "/s", "TEST.BIF"]
        done = subprocess.run(command, cwd=work, input=b"y", capture_output=True,
                              env=environment(True), timeout=TIMEOUT)
        check.true("%s: status %d, expected 1" % (what, done.returncode), done.returncode == 1)
        check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y"
                    + path_prompt("postmail.bat") + path_prompt("") * 4, done.stdout)
        check.equal(what + ": stderr", by_hand("I couldn't find "), done.stderr)
        check.file(work, "postmail.bat", postmail)
        check.file(work, "harvex.ini", CONFIG)


def main():
    userkit.main([check_config_beside_program, check_read_only_disk, check_folder_at_rename,
                  check_climbs, check_copy_cut, check_postmail_read_fails],
                 "argument 0, mounts, other users and system call traces are POSIX matters")


if __name__ == "__main__":
    main()
