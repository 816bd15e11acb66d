#!/usr/bin/env python3
"""Faults around the files that Harvex replaces or makes, and what each must leave:

- a setup that stops at an INI it cannot use leaves no temporary configuration file, and
  an existing harvex.ini is named before the INI is read through;
- on a terminal, the lines that setup refuses to add for a BIF without a packet name come
  after the screen is cleared, so that they stay to be read;
- an append to POSTMAIL.BAT whose take-back fails too says that lines may be left, unless
  the file reads back as it was (a write that reached no byte); a
  POSTMAIL.BAT that cannot be written (read-only for the user, or immutable) is one that
  cannot be opened, and the path prompt comes;
- harvex.scr replaced through a link to another file system (the temporary file is made
  beside the target), its sticky bit kept, a target made through a dangling link with the
  bits of a new file under the umask;
- a failed close of a temporary file is a failed replace, for the script as for the
  configuration, and a temporary configuration that cannot be made for want of room is a
  configuration that cannot be written completely;
- the configuration's name taken by another program while setup renames, and file systems
  that refuse the rename that cannot replace, or hard links too.

Errors and delays are injected with strace. Apart from the setup that stops at an INI,
every part needs a POSIX host (terminals, links, other users, strace); where a part cannot
run, the others still do and the test then counts as skipped, after any failure.
"""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time

import ptykit
from setupkit import (BIF, CONFIG, INI, QUESTION, by_hand, dos, file_block, harness, message,
                      path_prompt, replaced)

TIMEOUT = 30
CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
SCRIPT = os.path.join("SCR", "harvex.scr")
OLD_SCRIPT = harness.read(os.path.join(CASE, "in"), SCRIPT)
FULL = harness.read(os.path.join(CASE, "expect", "files"), SCRIPT)
ONE_LINE_SCRIPT = b"exit 0\r\n"
SCRIPT_TEMP = "HRVXSCR.$$$"
CONFIG_TEMP = "HRVXINI.$$$"
POSTMAIL = b"@echo off\r\nrem the user's own lines\r\n"
# A user and group that own nothing on the host, for the runs as someone other than root.
OTHER_ID = 64010
# A folder on a file system of its own (in memory) on most Linux hosts.
SHARED_MEMORY = "/dev/shm"
CLEAR = b"\x1b[H\x1b[2J"
NO_PACKET = "The BIF gives no packet name"

CANNOT_CREATE = message("I either can't create harvex.ini or it already exists.",
                        "Please delete or rename harvex.ini and try again.")
ALREADY_THERE = message("I either can't create harvex.ini or it already exists.",
                        "Please delete or rename harvex.ini and try again.",
                        "harvex.ini is already there.")
CANNOT_WRITE = message("Cannot write harvex.ini completely.",
                       "Please check that the disk has room for harvex.ini and try again.")
SCRIPT_INCOMPLETE = message("Cannot write SCR\\harvex.scr completely.",
                            "Please make room on the disk and try again.")
LEFT_AS_IT_WAS = by_hand("I couldn't write all the lines to postmail.bat, so I left it as it was.")
MAY_BE_LEFT = by_hand("I couldn't write all the lines to postmail.bat,\n"
                      "and some of them may be left at its end.")


def environment(traced):
    env = dict(os.environ)
    if traced:
        # The leak check of a sanitizer build traces the program itself at its exit, which a
        # program already traced by strace cannot be.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


class Runner:
    """Starts the program natively: under strace, as another user, with a umask."""

    def __init__(self, program):
        self.program = program
        self.strace = shutil.which("strace")
        if self.strace and subprocess.run([self.strace, "-qq", "-o", os.devnull, "true"],
                                          capture_output=True).returncode != 0:
            self.strace = None

    def run(self, work, args=(), stdin=b"", trace=None, user=None, umask=None, size_limit=None):
        """Returns (status, stdout, stderr); trace is a list of strace options, size_limit
        the most bytes a file may grow to (a write past it is short, as on a full disk)."""
        command = []
        if trace is not None:
            command += [self.strace, "-f", "-qq"] + trace
        if user is not None:
            command += ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
        command += [self.program.program] + list(args)
        def prepare():
            if umask is not None:
                os.umask(umask)
            if size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))

        done = subprocess.run(command, cwd=work, input=stdin, capture_output=True,
                              env=environment(trace is not None), timeout=TIMEOUT,
                              preexec_fn=prepare)
        return done.returncode, done.stdout, done.stderr

    def trace_log(self, work, options, args=(), stdin=b""):
        """Runs under strace -y; returns (status, stdout, stderr, the trace's lines)."""
        log = os.path.join(os.path.dirname(work), os.path.basename(work) + ".trace")
        status, out, err = self.run(work, args, stdin, ["-y", "-o", log] + options)
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        os.remove(log)
        return status, out, err, lines


def setup_files(work, ini=None, bif=None, postmail=None):
    harness.write(work, "icom.ini", dos(ini or INI))
    harness.write(work, "TEST.BIF", dos(bif or BIF))
    if postmail is not None:
        harness.write(work, "postmail.bat", postmail)


def names_in(folder):
    return b" ".join(name.encode() for name in sorted(os.listdir(folder)))


def check_outcome(check, what, expected, got):
    """Compares (status, stdout, stderr); a None in expected is not compared."""
    for part, want, have in zip(("status", "stdout", "stderr"), expected, got):
        if want is None:
            continue
        if part == "status":
            check.true("%s: status %d, expected %d" % (what, have, want), have == want)
        else:
            check.equal("%s: %s" % (what, part), want, have)


def check_unusable_ini(program, check):
    """An INI that setup cannot use stops it with no temporary file left; an existing
    harvex.ini stops it first, whatever the INI holds."""
    not_ini = message("icom.ini does not appear to be a valid INI file.",
                      "Please check to see that icom.ini is a valid INI file and try again.")
    unreadable = message("Cannot read the INI file correctly.",
                         "Please check to make sure that icom.ini is a valid Icom INI file",
                         "and try again.", "Harvex found no scrdir line after the capfile line.")
    old_config = b"HARVEX1\r\nthe user's own edits\r\n"
    # Each row: what it shows, the INI's lines, a harvex.ini there before, the message.
    rows = [
        ("an INI without its tag", INI[1:], None, not_ini),
        ("an INI without scrdir", replaced(INI, "scrdir", None), None, unreadable),
        ("an INI without scrdir and a harvex.ini there", replaced(INI, "scrdir", None),
         old_config, ALREADY_THERE),
    ]
    for what, ini, config, stderr in rows:
        with harness.temp_dir() as work:
            setup_files(work, ini=ini)
            if config is not None:
                harness.write(work, "harvex.ini", config)
            got = program.run(["/s", "TEST.BIF"], work, stdin=b"n", timeout=TIMEOUT)
            check_outcome(check, what, (1, harness.BANNER, stderr), got)
            check.equal(what + ": the folder",
                        b"TEST.BIF harvex.ini icom.ini" if config else b"TEST.BIF icom.ini",
                        names_in(work))
            if config is not None:
                check.file(work, "harvex.ini", config)


def check_clear_before_refusal(program, check):
    """The screen is cleared once the answer is y; lines refused for want of a packet name
    shown before that would be wiped at once."""
    for what, mnam in (("mnam with an empty value", 'mnam=""'),
                       ("mnam without a quoted value", "mnam=TEST"),
                       ("a value that starts with a dot", 'mnam=".QWK"')):
        with harness.temp_dir() as work:
            setup_files(work, bif=replaced(BIF, "mnam", mnam), postmail=POSTMAIL)
            term = ptykit.Terminal()
            proc = subprocess.Popen([program.program, "/s", "TEST.BIF"], cwd=work,
                                    stdin=term.slave, stdout=term.slave, stderr=term.slave)
            try:
                asked = term.read_until(b"(y/n)? ")
                deadline = time.monotonic() + ptykit.WAIT
                # Typed only once the key is read without Enter.
                while termios.tcgetattr(term.slave)[ptykit.LFLAG] & termios.ICANON and \
                        time.monotonic() < deadline:
                    time.sleep(0.01)
                term.type(b"y")
                try:
                    proc.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    check.failures.append("%s: setup did not end" % what)
                term.drain()
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                os.close(term.master)
                os.close(term.slave)
            shown = term.shown
            check.true("%s: no question in %r" % (what, shown[-80:]), asked)
            check.true("%s: status %r, expected 1" % (what, proc.returncode),
                       proc.returncode == 1)
            cleared, refused = shown.find(CLEAR), shown.find(NO_PACKET.encode())
            check.true("%s: the screen is cleared (at %d) before the refusal (at %d): %r"
                       % (what, cleared, refused, shown[-400:]), 0 <= cleared < refused)
            check.file(work, "postmail.bat", POSTMAIL)


def check_postmail_faults(runner, check, skipped):
    """A take-back that fails too is owned up to; a file that cannot be written is not
    taken for POSTMAIL.BAT at all."""
    if runner.strace is None:
        skipped.append("strace cannot trace here: no failed take-back")
    else:
        # Each row: what it shows, the file, the injections. The block goes in at the Ctrl-Z
        # and what followed it is written back when the write fails.
        tail = b"\x1a" + b"old text\r\n" * 20
        # Larger than the configuration, which the limit must let through whole.
        large = POSTMAIL + b"rem " + b"x" * 994 + b"\r\n"
        room = len(large) + 10
        block_part = file_block()[:10]
        # Each row: what it shows, the file, the injections, the most bytes a file may hold,
        # the message, and the file afterwards. A take-back whose last step fails on a file
        # that no byte reached reads back as it was, and says so.
        rows = [
            ("the write and the cut back fail", POSTMAIL,
             ["-e", "inject=pwrite64:error=EIO:when=1", "-e", "inject=ftruncate:error=EIO:when=1"],
             None, LEFT_AS_IT_WAS, POSTMAIL),
            ("the write and the write back of the Ctrl-Z's tail fail", POSTMAIL + tail,
             ["-e", "inject=pwrite64:error=EIO"], None, LEFT_AS_IT_WAS, POSTMAIL + tail),
            # A short write on a full disk, and the cut back fails: the bytes stay.
            ("a short write, and the cut back fails", large,
             ["-e", "inject=ftruncate:error=EIO"], room, MAY_BE_LEFT, large + block_part),
            # Taken back, but the close then says bytes were lost: nothing says it was put
            # back as it was.
            ("the write fails and is taken back, and the close fails", POSTMAIL,
             ["-P", "{work}/postmail.bat", "-e", "trace=pwrite64,ftruncate,close",
              "-e", "inject=pwrite64:error=EIO:when=1", "-e", "inject=close:error=EIO"],
             None, MAY_BE_LEFT, POSTMAIL),
        ]
        for what, postmail, inject, limit, said, after in rows:
            with harness.temp_dir() as work:
                setup_files(work, postmail=postmail)
                inject = [option.replace("{work}", os.path.realpath(work)) for option in inject]
                got = runner.run(work, ["/s", "TEST.BIF"], b"y",
                                 ["-o", os.devnull, "-e", "trace=pwrite64,ftruncate"] + inject,
                                 size_limit=limit)
                check_outcome(check, what, (1, harness.BANNER + QUESTION + b"y", said), got)
                check.file(work, "harvex.ini", CONFIG)
                check.file(work, "postmail.bat", after)

    # The path prompt, and then by hand, as for a file that is not there (input ends).
    not_opened = (1, harness.BANNER + QUESTION + b"y" + path_prompt("postmail.bat")
                  + path_prompt("") * 4, by_hand("I couldn't find "))
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        skipped.append("a read-only POSTMAIL.BAT needs root and setpriv to run as another user")
    else:
        with harness.temp_dir() as work:
            setup_files(work)
            path = harness.write(work, "postmail.bat", POSTMAIL)
            for name in [".", *os.listdir(work)]:
                os.chown(os.path.join(work, name), OTHER_ID, OTHER_ID)
            os.chmod(path, 0o444)
            reachable = subprocess.run(
                ["setpriv", "--reuid=%d" % OTHER_ID, "--regid=%d" % OTHER_ID, "--clear-groups",
                 "test", "-x", runner.program.program], timeout=TIMEOUT).returncode == 0
            if not reachable:
                skipped.append("the program cannot be run by another user from where it is")
            else:
                got = runner.run(work, ["/s", "TEST.BIF"], b"y", user=OTHER_ID)
                check_outcome(check, "a read-only file of the user", not_opened, got)
                check.file(work, "postmail.bat", POSTMAIL)
                check.file(work, "harvex.ini", CONFIG)

    with harness.temp_dir() as work:
        setup_files(work)
        path = harness.write(work, "postmail.bat", POSTMAIL)
        made = subprocess.run(["chattr", "+i", path], capture_output=True, timeout=TIMEOUT) \
            if shutil.which("chattr") else None
        try:
            if made is None or made.returncode != 0:
                skipped.append("chattr cannot make a file immutable here: %s" % (
                    "no chattr" if made is None else made.stderr.decode(errors="replace")[:100]))
            else:
                got = runner.run(work, ["/s", "TEST.BIF"], b"y")
                check_outcome(check, "an immutable file", not_opened, got)
                check.file(work, "postmail.bat", POSTMAIL)
        finally:
            if made is not None:
                subprocess.run(["chattr", "-i", path], capture_output=True, timeout=TIMEOUT)


def full_run_tree(work):
    harness.copy_tree(os.path.join(CASE, "in"), work)


def fs_type(path):
    done = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, timeout=TIMEOUT)
    return done.stdout.strip() if done.returncode == 0 else None


def created_temporaries(lines):
    """The host paths of the temporary scripts that a trace shows created."""
    made = []
    for line in lines:
        if SCRIPT_TEMP in line and "O_CREAT" in line:
            result = re.search(r"=\s+\d+<([^>]*)>\s*$", line)
            if result:
                made.append(result.group(1))
    return made


def check_script_targets(runner, check, skipped):
    """What a replaced harvex.scr keeps: a link to another file system stays a link, the
    sticky bit stays, a file made through a dangling link gets the umask."""
    other = tempfile.mkdtemp(prefix="harvex-test-", dir=SHARED_MEMORY) \
        if os.path.isdir(SHARED_MEMORY) else None
    try:
        with harness.temp_dir() as work:
            types = (fs_type(work), other and fs_type(other))
            if other is None or None in types or types[0] == types[1]:
                skipped.append("no second file system for a link to another one: %r" % (types,))
            else:
                full_run_tree(work)
                target = os.path.join(other, "real.scr")
                harness.write(other, "real.scr", OLD_SCRIPT)
                script = os.path.join(work, SCRIPT)
                os.remove(script)
                os.symlink(target, script)
                what = "a link to another file system"
                if runner.strace is None:
                    skipped.append("strace cannot trace here: where the temporary file is made")
                    got = runner.run(work)
                else:
                    *got, lines = runner.trace_log(work, ["-e", "trace=open,openat,creat"])
                    made = created_temporaries(lines)
                    check.true("%s: temporary files made %r, expected two beside the target"
                               % (what, made),
                               len(made) == 2 and all(os.path.dirname(path) ==
                                                      os.path.realpath(other) for path in made))
                check_outcome(check, what, (0, harness.BANNER, b""), got)
                check.true(what + ": harvex.scr is no longer a link", os.path.islink(script))
                check.equal(what + ": the link's text", target.encode(),
                            os.readlink(script).encode())
                check.file(other, "real.scr", FULL)
                check.equal(what + ": beside the target", b"real.scr", names_in(other))
                check.equal(what + ": the script folder", b"harvex.scr",
                            names_in(os.path.join(work, "SCR")))
    finally:
        if other is not None:
            shutil.rmtree(other, ignore_errors=True)

    with harness.temp_dir() as work:
        full_run_tree(work)
        script = os.path.join(work, SCRIPT)
        os.chmod(script, 0o1644)
        got = runner.run(work)
        check_outcome(check, "a sticky script", (0, harness.BANNER, b""), got)
        check.file(work, SCRIPT, FULL)
        check.equal("a sticky script: its mode", oct(0o1644).encode(),
                    oct(stat.S_IMODE(os.lstat(script).st_mode)).encode())

    for umask, mode in ((0o022, 0o644), (0o077, 0o600)):
        with harness.temp_dir() as work:
            full_run_tree(work)
            script = os.path.join(work, SCRIPT)
            os.remove(script)
            os.mkdir(os.path.join(work, "keep"))
            os.symlink(os.path.join("..", "keep", "real.scr"), script)
            what = "a dangling link, umask %03o" % umask
            got = runner.run(work, umask=umask)
            check_outcome(check, what, (0, harness.BANNER, b""), got)
            check.true(what + ": harvex.scr is no longer a link", os.path.islink(script))
            check.file(work, "keep/real.scr", FULL)
            target = os.path.join(work, "keep", "real.scr")
            if os.path.exists(target):
                check.equal(what + ": the new file's mode", oct(mode).encode(),
                            oct(stat.S_IMODE(os.stat(target).st_mode)).encode())


def numbered_calls(runner, make, args, stdin, call, wanted):
    """Which calls of that name in a run (numbered as strace's when= counts them) wanted
    takes, by their traced lines."""
    with harness.temp_dir() as work:
        make(work)
        _, _, _, lines = runner.trace_log(work, ["-e", "trace=" + call], args, stdin)
    calls = [line for line in lines if re.match(r"^(\d+\s+)?%s\(" % call, line)]
    return [n for n, line in enumerate(calls, 1) if wanted(line)]


def temp_closes(runner, make, args, stdin, temp):
    """Which close calls of a run close temp."""
    return numbered_calls(runner, make, args, stdin, "close", lambda line: "/%s>" % temp in line)


def check_config_call_fails(runner, check, what, call, fault, n):
    """Setup with call number n failed with fault: the "Cannot write" message, and no
    configuration or temporary file left."""
    with harness.temp_dir() as work:
        setup_files(work)
        got = runner.run(work, ["/s", "TEST.BIF"], b"n",
                         ["-o", os.devnull, "-e", "trace=" + call,
                          "-e", "inject=%s:error=%s:when=%d" % (call, fault, n)])
        check_outcome(check, what, (1, harness.BANNER, CANNOT_WRITE), got)
        check.equal(what + ": the folder", b"TEST.BIF icom.ini", names_in(work))


def check_failed_closes(runner, check, skipped):
    """A close that fails loses what was written: the replace or the new file fails."""
    if runner.strace is None:
        skipped.append("strace cannot trace here: no failed closes")
        return
    scripts = temp_closes(runner, full_run_tree, [], b"", SCRIPT_TEMP)
    check.true("closes of the temporary script: %r, expected two" % scripts, len(scripts) == 2)
    # The one-line script's own replace leaves the old script; the finished script's leaves
    # the one-line script in its place.
    for n, left in zip(scripts, (OLD_SCRIPT, ONE_LINE_SCRIPT)):
        with harness.temp_dir() as work:
            full_run_tree(work)
            got = runner.run(work, trace=["-o", os.devnull, "-e", "trace=close",
                                          "-e", "inject=close:error=EIO:when=%d" % n])
            what = "a failed close #%d of the temporary script" % n
            check_outcome(check, what, (1, harness.BANNER, SCRIPT_INCOMPLETE), got)
            check.file(work, SCRIPT, left)
            check.equal(what + ": the script folder", b"harvex.scr",
                        names_in(os.path.join(work, "SCR")))

    configs = temp_closes(runner, setup_files, ["/s", "TEST.BIF"], b"n", CONFIG_TEMP)
    check.true("closes of the temporary configuration: %r, expected one" % configs,
               len(configs) == 1)
    for n in configs:
        check_config_call_fails(runner, check, "a failed close of the temporary configuration",
                                "close", "EIO", n)


def check_temporary_without_room(runner, check, skipped):
    """A temporary configuration that cannot be made for want of room (the folder's entries
    full, a full disk) is a file that cannot be written completely, not a name taken or a
    folder that may not be written."""
    if runner.strace is None:
        skipped.append("strace cannot trace here: no temporary file without room")
        return
    made = numbered_calls(runner, setup_files, ["/s", "TEST.BIF"], b"n", "openat",
                          lambda line: CONFIG_TEMP in line and "O_CREAT" in line)
    check.true("creations of the temporary configuration: %r, expected one" % made,
               len(made) == 1)
    for n in made:
        check_config_call_fails(runner, check, "no room for the temporary configuration",
                                "openat", "ENOSPC", n)


def check_naming(runner, check, skipped):
    """The configuration takes its name only while the name is free, on any file system."""
    if runner.strace is None:
        skipped.append("strace cannot trace here: no naming faults")
        return
    # Another program makes harvex.ini while the rename is held back by two seconds.
    made = b"HARVEX1\r\nmade meanwhile\r\n"
    with harness.temp_dir() as work:
        setup_files(work)
        log = work + ".trace"
        proc = subprocess.Popen(
            [runner.strace, "-qq", "-o", log, "-e", "trace=renameat2",
             "-e", "inject=renameat2:delay_enter=2000000", runner.program.program, "/s",
             "TEST.BIF"], cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=environment(True))
        try:
            deadline = time.monotonic() + TIMEOUT
            seen = False
            while not seen and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.02)
                if os.path.exists(log):
                    with open(log, errors="replace") as f:
                        seen = "renameat2(" in f.read()
            check.true("the rename was never reached", seen)
            harness.write(work, "harvex.ini", made)
            out, err = proc.communicate(b"n", timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        what = "harvex.ini made during the rename"
        check_outcome(check, what, (1, harness.BANNER, CANNOT_CREATE),
                      (proc.returncode, out, err))
        check.file(work, "harvex.ini", made)
        check.equal(what + ": the folder", b"TEST.BIF harvex.ini icom.ini", names_in(work))

    answered_n = harness.BANNER + QUESTION + b"n" + b"\nDone!\n\n"
    # Each row: what it shows, the injections, the outcome, whether harvex.ini is made.
    rows = [
        ("no rename that cannot replace: a hard link", ["-e", "inject=renameat2:error=EINVAL"],
         (0, answered_n, b""), True),
        ("neither that rename nor hard links: a plain rename",
         ["-e", "inject=renameat2:error=EINVAL", "-e", "inject=link:error=EPERM"],
         (0, answered_n, b""), True),
        ("the rename fails", ["-e", "inject=renameat2:error=EIO"],
         (1, harness.BANNER, CANNOT_WRITE), False),
    ]
    for what, inject, outcome, named in rows:
        with harness.temp_dir() as work:
            setup_files(work)
            got = runner.run(work, ["/s", "TEST.BIF"], b"n",
                             ["-o", os.devnull, "-e", "trace=renameat2,link"] + inject)
            check_outcome(check, what, outcome, got)
            if named:
                check.file(work, "harvex.ini", CONFIG)
            check.equal(what + ": the folder",
                        b"TEST.BIF harvex.ini icom.ini" if named else b"TEST.BIF icom.ini",
                        names_in(work))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    skipped = []
    check_unusable_ini(program, check)
    if program.host != "posix":
        skipped.append("terminals, links, other users and strace need a POSIX host")
    else:
        runner = Runner(program)
        check_clear_before_refusal(program, check)
        check_postmail_faults(runner, check, skipped)
        check_script_targets(runner, check, skipped)
        check_failed_closes(runner, check, skipped)
        check_temporary_without_room(runner, check, skipped)
        check_naming(runner, check, skipped)
    if skipped and not check.failures:
        harness.skip("; ".join(skipped))
    check.finish()


if __name__ == "__main__":
    main()
