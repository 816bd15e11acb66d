#!/usr/bin/env python3
"""Setup's own files on a POSIX host. The configuration is made only where a file of its
name can be created afresh: any name that cannot be (taken in any letter case or with a
trailing dot or blank, in no folder or one the user may not write, too long, empty, a
folder) gets the one message, at the moment when setup first creates the file, and
nothing is made. Its temporary file is the run's own, for its owner only, and the finished
file has the bits of a new file under the umask. POSTMAIL.BAT is a regular file or none:
a FIFO, a device or standard input is a file that cannot be found, and is never read. The
file is read and written through one descriptor.

The case that runs as another user goes through setpriv and needs root; where that is not
possible it is left out and the test counts as skipped (after any failure of the others).
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time

from setupkit import (BIF, INI, QUESTION, by_hand, dos, echo, file_block, harness, message,
                      path_prompt, replaced)

TIMEOUT = 20
# A run that reads without end (from /dev/zero) is stopped before it takes the host's memory.
MEMORY_LIMIT_KB = 1 << 20
ME = (os.geteuid(), os.getegid())
USER = (64010, 64020)
OLD_CONFIG = b"HARVEX1\r\nmy own edits\r\n"
OLD_POSTMAIL = b"@echo off\r\ncd \\ICOM\r\n"
TEMP = "HRVXINI.$$$"


def cannot_create(name):
    return message("I either can't create %s or it already exists." % name,
                   "Please delete or rename %s and try again." % name)


class Runner:
    """Starts setup in a case's folder: as this user or, through setpriv, as USER; with a
    given umask; optionally under strace."""

    def __init__(self, program):
        self.program = program
        self.setpriv = shutil.which("setpriv")
        self.strace = shutil.which("strace")
        if self.strace and subprocess.run([self.strace, "-qq", "-o", os.devnull, "true"],
                                          capture_output=True).returncode != 0:
            self.strace = None
        self.left_out = []
        self.users = os.geteuid() == 0 and self.setpriv is not None and self._probe()

    def _as_user(self):
        return [self.setpriv, "--reuid=%d" % USER[0], "--regid=%d" % USER[1], "--clear-groups"]

    def _probe(self):
        with harness.temp_dir() as work:
            os.chmod(work, 0o755)
            probe = harness.write(work, "probe", b"")
            os.chmod(probe, 0o644)
            done = subprocess.run(self._as_user() + ["sh", "-c", 'test -x "$0" && test -r "$1"',
                                                     self.program.program, probe],
                                  capture_output=True, timeout=TIMEOUT)
            return done.returncode == 0

    def can(self, what, user):
        if user == USER and not self.users:
            self.left_out.append(what)
            return False
        return True

    def run(self, work, args, stdin=b"n", user=ME, umask=0o022, trace=None):
        """Runs harvex /s with args; returns (status, stdout, stderr), status None with a
        reason on stderr when the run was stopped."""
        command = self.program.launcher + [self.program.program, "/s"] + list(args)
        if user == USER:
            command = self._as_user() + command
        env = dict(os.environ)
        if trace:
            log, calls = trace
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            command = [self.strace, "-f", "-qq", "-y", "-e", "signal=none", "-o", log,
                       "-e", "trace=" + calls] + command
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            child = subprocess.Popen(command, cwd=work, stdin=subprocess.PIPE, stdout=out,
                                     stderr=err, env=env, start_new_session=True,
                                     preexec_fn=lambda: os.umask(umask))
            try:
                child.stdin.write(stdin)
                child.stdin.close()
            except BrokenPipeError:
                pass
            stopped = self._watch(child)
            out.seek(0)
            err.seek(0)
            if stopped:
                return None, out.read(), stopped.encode()
            return child.returncode, out.read(), err.read()

    @staticmethod
    def _watch(child):
        deadline = time.monotonic() + TIMEOUT
        while child.poll() is None:
            reason = None
            if time.monotonic() > deadline:
                reason = "no end within %d s" % TIMEOUT
            else:
                try:
                    with open("/proc/%d/status" % child.pid) as f:
                        rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")]
                except (OSError, ValueError):
                    rss = []
                if rss and rss[0] > MEMORY_LIMIT_KB:
                    reason = "more than 1 GiB of memory taken"
            if reason:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
                return reason
            time.sleep(0.01)
        return None


def kind_of(mode):
    for name, test in (("file", stat.S_ISREG), ("directory", stat.S_ISDIR),
                       ("link", stat.S_ISLNK), ("FIFO", stat.S_ISFIFO)):
        if test(mode):
            return name
    return "other"


def snapshot(root):
    """Every entry under root as lstat sees it, however deep: kind, bits, and a file's
    bytes or a link's text."""
    tree = {}
    for top, dirs, files, fd in os.fwalk(root):
        for name in dirs + files:
            st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            entry = (kind_of(st.st_mode), stat.S_IMODE(st.st_mode))
            if stat.S_ISREG(st.st_mode):
                handle = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=fd)
                with os.fdopen(handle, "rb") as f:
                    entry += (f.read(),)
            elif stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(name, dir_fd=fd),)
            tree[os.path.relpath(os.path.join(top, name), root)] = entry
    return tree


def check_unchanged(check, what, before, after):
    for path in sorted(set(before) | set(after)):
        if path not in after:
            check.true("%s: %s is missing" % (what, path[:80]), False)
        elif path not in before:
            check.true("%s: %s should not exist" % (what, path[:80]), False)
        elif before[path] != after[path]:
            check.true("%s: %s changed: %r, was %r" % (what, path[:80], after[path][:2],
                                                       before[path][:2]), False)


def check_status(check, what, status, err, expected):
    if status is None:
        check.true("%s: %s" % (what, err.decode()), False)
    else:
        check.true("%s: exit status %d, expected %d" % (what, status, expected),
                   status == expected)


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


def check_create(runner, check):
    """A configuration that cannot be created gives one message and status 1 once the BIF
    and the INI were found good, and leaves every file as it was."""
    # Each row: what it shows, the files, the arguments after the BIF, the user, and the
    # expected standard error.
    rows = [
        ("HARVEX.INI exists", {"HARVEX.INI": OLD_CONFIG}, [], ME, cannot_create("harvex.ini")),
        ("a folder that does not exist", {}, ["NODIR/harvex.ini"], ME,
         cannot_create("NODIR/harvex.ini")),
        ("a current folder the user may not write", {}, [], USER, cannot_create("harvex.ini")),
        ("a folder the user may not write", {"SUB/": None}, ["SUB/harvex.ini"], USER,
         cannot_create("SUB/harvex.ini")),
        ("a name of 256 characters", {}, [LONG_NAME], ME, cannot_create(LONG_NAME)),
        ("a path over 4096 characters through folders that exist", "deep", [DEEP], ME,
         cannot_create(DEEP)),
        ("a path over 4096 characters through no folders", {}, [DEEP.replace("d", "x")], ME,
         cannot_create(DEEP.replace("d", "x"))),
        ("the empty name", {}, [""], ME, cannot_create("")),
        ("a name ending in a folder separator", {"SUB/": None}, ["SUB/"], ME,
         cannot_create("SUB/")),
        ("a name ending in a dot", {}, ["harvex.ini."], ME, cannot_create("harvex.ini.")),
        ("a name ending in a blank", {}, ["harvex.ini "], ME, cannot_create("harvex.ini ")),
        ("a name ending in a dot, beside harvex.ini", {"harvex.ini": OLD_CONFIG},
         ["harvex.ini."], ME, cannot_create("harvex.ini.")),
        ("a name ending in a blank, beside harvex.ini", {"harvex.ini": OLD_CONFIG},
         ["harvex.ini "], ME, cannot_create("harvex.ini ")),
        ("harvex.ini exists and the INI has no scrdir",
         {"harvex.ini": OLD_CONFIG, "icom.ini": dos(replaced(INI, "scrdir", None))}, [], ME,
         cannot_create("harvex.ini")),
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
        if not runner.can(what, user):
            continue
        with harness.temp_dir() as work:
            if files == "deep":
                fresh(work)
                deep_folders(work, [FOLDER] * 21)
            else:
                fresh(work, files)
            before = snapshot(work)
            status, out, err = runner.run(work, ["TEST.BIF"] + args, user=user)
            check_status(check, what, status, err, 1)
            if status is not None:
                check.equal(what + ": stdout", harness.BANNER, out)
                check.equal(what + ": stderr", expected, err)
            check_unchanged(check, what, before, snapshot(work))


CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def opens_of(log, name):
    """The traced opens of a file of this name: (call, arguments, result)."""
    with open(log, errors="replace") as f:
        calls = [m.groups() for m in map(CALL.match, f.read().splitlines()) if m]
    return [(call, args, int(result)) for call, args, result in calls
            if call in ("open", "openat", "openat2", "creat") and QUOTED.search(args)
            and os.path.basename(QUOTED.search(args).group(1)) == name]


def check_config_bits(runner, check):
    """The temporary configuration is created by this run alone and for its owner only;
    the finished one has the bits of a new file under the umask."""
    if runner.strace is None:
        runner.left_out.append("traced setup")
    else:
        with harness.temp_dir() as work:
            fresh(work)
            log = os.path.join(tempfile.gettempdir(), os.path.basename(work) + ".trace")
            try:
                status, _, err = runner.run(work, ["TEST.BIF"], trace=(
                    log, "?open,openat,?openat2,?creat"))
                check_status(check, "traced setup", status, err, 0)
                creates = [(call, args) for call, args, _ in opens_of(log, TEMP)
                           if call == "creat" or "O_CREAT" in args]
            finally:
                if os.path.exists(log):
                    os.remove(log)
            check.true("traced setup: %s never created" % TEMP, creates != [])
            for call, args in creates:
                flags = set(re.findall(r"O_[A-Z]+", args))
                check.true("traced setup: open of %s without O_EXCL and O_NOFOLLOW: %s"
                           % (TEMP, args), call != "creat" and {"O_EXCL", "O_NOFOLLOW"} <= flags)
                check.true("traced setup: %s created with bits other than 0600: %s"
                           % (TEMP, args), re.search(r"(?:, |mode=)0600\b", args) is not None)

    for umask, mode in ((0o022, 0o644), (0o027, 0o640), (0o002, 0o664)):
        what = "umask %03o" % umask
        with harness.temp_dir() as work:
            fresh(work)
            status, _, err = runner.run(work, ["TEST.BIF"], umask=umask)
            check_status(check, what, status, err, 0)
            path = os.path.join(work, "harvex.ini")
            check.true(what + ": harvex.ini missing", os.path.isfile(path))
            if os.path.isfile(path):
                check.equal(what + ": harvex.ini's bits", oct(mode).encode(),
                            oct(stat.S_IMODE(os.stat(path).st_mode)).encode())
            check.absent(work, TEMP)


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
    ]
    for what, make, typed in rows:
        with harness.temp_dir() as work:
            fresh(work)
            if make:
                make(work)
            before = snapshot(work)
            status, out, err = runner.run(work, ["TEST.BIF"],
                                          stdin=("y" + "\n".join(typed) + "\n").encode())
            check_status(check, what, status, err, 1)
            if status is not None:
                prompts = b"".join(path_prompt(path) for path in ["postmail.bat"] + typed[:4])
                check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + prompts, out)
                check.equal(what + ": stderr", by_hand("I couldn't find " + typed[4]), err)
            after = snapshot(work)
            after.pop("harvex.ini", None)
            check_unchanged(check, what, before, after)

    # A link to a regular file is that file.
    what = "postmail.bat is a link to a regular file"
    with harness.temp_dir() as work:
        fresh(work, {"real/POSTMAIL.BAT": OLD_POSTMAIL})
        os.symlink("real/POSTMAIL.BAT", os.path.join(work, "postmail.bat"))
        status, out, err = runner.run(work, ["TEST.BIF"], stdin=b"y")
        check_status(check, what, status, err, 0)
        check.equal(what + ": stdout", harness.BANNER + QUESTION + b"y" + echo("postmail.bat")
                    + b"\nDone!\n\n", out)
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
        log = os.path.join(tempfile.gettempdir(), os.path.basename(work) + ".trace")
        try:
            status, _, err = runner.run(work, ["TEST.BIF"], stdin=b"y",
                                        trace=(log, "?open,openat,?openat2,?creat"))
            opens = [args for _, args, result in opens_of(log, "postmail.bat")
                     if result >= 0 and "O_PATH" not in args]
        finally:
            if os.path.exists(log):
                os.remove(log)
        check_status(check, what, status, err, 0)
        check.true("%s: postmail.bat opened %d times, expected once: %r" % (what, len(opens),
                                                                           opens),
                   len(opens) == 1)
        check.true("%s: postmail.bat opened without O_RDWR: %r" % (what, opens),
                   all("O_RDWR" in args for args in opens))
        check.file(work, "postmail.bat", OLD_POSTMAIL + file_block())


def main():
    _, program = harness.parse_args()
    if program.host != "posix":
        harness.skip("FIFOs, devices, permission bits and system call traces are POSIX matters")
    runner = Runner(program)
    check = harness.Checker()
    check_create(runner, check)
    check_config_bits(runner, check)
    check_postmail_kind(runner, check)
    check_one_descriptor(runner, check)
    if runner.left_out and not check.failures:
        harness.skip("cases that need root, another user or strace: "
                     + "; ".join(runner.left_out))
    check.finish()


if __name__ == "__main__":
    main()
