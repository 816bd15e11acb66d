#!/usr/bin/env python3
"""A folder of a path in a sticky folder that all may write, which another user flips, as
fast as they can, between nothing, a real folder of theirs and their link to a folder
only root may open: a run as root that judged the name one way never uses it as another.
Whatever a run met, nothing appears in or changes in root's folder, and the run ends as
for what it found: a missing folder, a link it may not follow, or the user's own folder,
which takes the file. This holds for the script of run mode, for setup's configuration
and for a POSTMAIL.BAT that setup extends.

The other user's loop is flip_folder.c, built with cc and run through setpriv. Every other
run of Harvex goes under strace with a delay before each call that names or opens a file,
so that the other user's flips fall between any check and the use that follows it; the
runs between are at full speed. A case stops at its first fault and says after how many
runs it came. Needs root, setpriv and cc; without strace only the runs at full speed are
made, and the test counts as skipped where they find nothing. POSIX only.
"""

import collections
import contextlib
import copy
import os
import shutil
import subprocess
import tempfile
import time

import configs
import harness
import userkit
from setupkit import (BIF, INI, already_there, by_hand, cannot_create, dos, folder_not_writable,
                      no_folder)
from userkit import USER, check_tree, snapshot

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "cases", "run-full-script", "in")
OLD_POSTMAIL = b"@echo off\r\ncd \\ICOM\r\n"

# Runs of Harvex in each case, at most, and the time they may take; a traced run takes a
# few tens of milliseconds.
RUNS = 300
TIME_LIMIT = 30
# The delay before each traced call, and the other user's time between two flips, in
# microseconds: several flips fall into every delay.
DELAY = 1000
PAUSE = 100
# The calls that walk, open, create, rename or remove a file; those that this host's
# system call table lacks are skipped by strace.
CALLS = ("openat,newfstatat,?statx,?stat,?lstat,?readlink,?readlinkat,?faccessat,?faccessat2,"
         "?rename,?renameat,?renameat2,?unlink,?unlinkat,?fchmodat")

# A case: what it is, the name that flips in the shared folder, Harvex's arguments and
# standard input, the runs' outcomes by (status, standard error), the file that a run
# leaves in the other user's folder, removed from it while it is out of the shared folder,
# and the one it leaves in root's, removed before the next run (or none).
Case = collections.namedtuple("Case", "what name args stdin outcomes clean made")


def script_case(work, own):
    """Run mode with scrdir SHARED\\SCR."""
    harness.copy_tree(CASE, work)
    shutil.rmtree(os.path.join(work, "SCR"))
    ini = harness.read(work, "harvex.ini").replace(b'scrdir="SCR"', b'scrdir="SHARED\\SCR"')
    harness.write(work, "harvex.ini", ini)
    script = "SHARED\\SCR\\harvex.scr"
    outcomes = {
        (0, b""): "written in the user's folder",
        (1, configs.script_fault("no folder", script)): "no folder",
        (1, configs.script_fault("not plain", script)): "link refused",
    }
    return Case("the script", "SCR", [], None, outcomes, None, None)


def config_case(work, own):
    """Setup's configuration in SHARED/SUB."""
    setup_files(work)
    name = "SHARED/SUB/harvex.ini"
    outcomes = {
        (0, b""): "made in the user's folder",
        (1, cannot_create(name, no_folder("SHARED/SUB"))): "no folder",
        (1, cannot_create(name, folder_not_writable("SHARED/SUB"))): "link refused",
        # A configuration that an earlier run made in the user's folder, not yet removed.
        (1, cannot_create(name, already_there(name))): "already made",
    }
    return Case("setup's configuration", "SUB", ["/s", "TEST.BIF", name, "icom.ini"], b"n",
                outcomes, "harvex.ini", None)


def postmail_case(work, own):
    """Setup's offer to extend POSTMAIL.BAT, typed five times as SHARED/ICOM/postmail.bat;
    root's folder holds a POSTMAIL.BAT of root's, and the user's folder one of theirs."""
    setup_files(work)
    os.chmod(harness.write(work, "private/postmail.bat", OLD_POSTMAIL), 0o600)
    harness.write(own, "postmail.bat", OLD_POSTMAIL)
    typed = "SHARED/ICOM/postmail.bat"
    outcomes = {
        (0, b""): "the user's file extended",
        (1, by_hand("I couldn't find " + typed)): "not found",
    }
    return Case("POSTMAIL.BAT", "ICOM", ["/s", "TEST.BIF"], b"y" + (typed + "\n").encode() * 5,
                outcomes, None, "harvex.ini")


def setup_files(work):
    harness.write(work, "icom.ini", dos(INI))
    harness.write(work, "TEST.BIF", dos(BIF))


def build_attacker(folder):
    """flip_folder built in folder, which the other user may read; None where no C compiler
    can build it."""
    cc = shutil.which("cc")
    if cc is None:
        return None
    program = os.path.join(folder, "flip_folder")
    done = subprocess.run([cc, "-O2", "-o", program, os.path.join(HERE, "flip_folder.c")],
                          capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("flip_folder.c does not build:\n" + done.stderr.decode())
    os.chmod(folder, 0o755)
    os.chmod(program, 0o755)
    return program


def traced_runner(runner):
    """A runner whose runs go under strace, each call of CALLS delayed by DELAY; None where
    strace cannot trace or delay calls here. The leak checker of a sanitizer build cannot
    work under a tracer."""
    if runner.strace is None:
        return None
    command = [runner.strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=" + CALLS,
               "-e", "inject=%s:delay_enter=%d" % (CALLS, DELAY)]
    if subprocess.run(command + ["true"], capture_output=True).returncode != 0:
        return None
    env = "ASAN_OPTIONS=" + os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    traced = copy.copy(runner)
    traced.program = copy.copy(runner.program)
    traced.program.launcher = ["env", env] + command + runner.program.launcher
    return traced


def layout(work):
    """Root's folder (private, for root alone), the sticky folder SHARED that all may
    write, and the other user's own folder and link to root's folder (mine/own, mine/link),
    outside SHARED. Returns their paths."""
    os.chmod(work, 0o755)
    private = os.path.join(work, "private")
    os.mkdir(private, 0o700)
    shared = os.path.join(work, "SHARED")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    mine = os.path.join(work, "mine")
    own = os.path.join(mine, "own")
    link = os.path.join(mine, "link")
    os.makedirs(own)
    os.symlink(private, link)
    return private, shared, own, link


def give_to_user(folder):
    """The folder and all in it become the other user's."""
    os.lchown(folder, *USER)
    for top, dirs, files in os.walk(folder):
        for entry in dirs + files:
            os.lchown(os.path.join(top, entry), *USER)


@contextlib.contextmanager
def flipping(runner, attacker, check, what, arguments):
    """The other user's loop, running while the block runs; a loop that stopped before it
    was stopped is a fault. Yields a function that tells whether it still runs."""
    as_user = [runner.setpriv, "--reuid=%d" % USER[0], "--regid=%d" % USER[1],
               "--clear-groups"]
    with tempfile.TemporaryFile() as said:
        flipper = subprocess.Popen(as_user + [attacker] + arguments, stdin=subprocess.DEVNULL,
                                   stdout=said, stderr=said)
        try:
            yield lambda: flipper.poll() is None
        finally:
            alive = flipper.poll() is None
            flipper.terminate()
            flipper.wait()
            said.seek(0)
            check.true("%s: the other user's loop stopped: %s" % (what, said.read().decode()),
                       alive)


def race(runner, traced, attacker, check, make):
    """One case: the other user flips the name while Harvex runs as root, at most RUNS
    times or for TIME_LIMIT seconds; root's folder is compared after each run, and the
    first fault ends the case."""
    with harness.temp_dir() as work:
        private, shared, own, link = layout(work)
        case = make(work, own)
        give_to_user(os.path.dirname(own))
        kept = snapshot(private)
        arguments = [os.path.join(shared, case.name), own, link, str(PAUSE)]
        counts = {}
        runs = traced_runs = 0
        start = time.monotonic()
        with flipping(runner, attacker, check, case.what,
                      arguments + ([case.clean] if case.clean else [])) as running:
            while runs < RUNS and time.monotonic() - start < TIME_LIMIT and running():
                this = traced if traced and runs % 2 == 0 else runner
                runs += 1
                traced_runs += this is traced
                if case.made and os.path.lexists(os.path.join(work, case.made)):
                    os.remove(os.path.join(work, case.made))
                run = this.run(work, case.args, stdin=case.stdin)
                at = "%s, run %d (%d traced)" % (case.what, runs, traced_runs)
                after = snapshot(private)
                if after != kept:
                    check_tree(check, at + ", root's folder", kept, after)
                    break
                outcome = case.outcomes.get((run.status, run.err))
                if outcome is None:
                    check.true("%s: exit status %s, not one for what it may have met; "
                               "stderr:\n%s" % (at, run.status, harness.escaped(run.err)),
                               False)
                    break
                counts[outcome] = counts.get(outcome, 0) + 1
        print("%s: %d runs (%d traced) in %.1f s: %s" % (
            case.what, runs, traced_runs, time.monotonic() - start,
            ", ".join("%s %d" % item for item in sorted(counts.items()))))


def check_races(runner, check):
    """Each case in turn, with one build of the other user's loop."""
    if not runner.can("the races, as the other user", USER, root=True):
        return
    with tempfile.TemporaryDirectory(prefix="harvex-flip-") as folder:
        attacker = build_attacker(folder)
        if attacker is None:
            runner.left_out.append("the races (no C compiler to build flip_folder.c)")
            return
        traced = traced_runner(runner)
        if traced is None:
            runner.left_out.append("the races under strace with delays")
        for make in (script_case, config_case, postmail_case):
            race(runner, traced, attacker, check, make)


def main():
    userkit.main([check_races], "links and other users' folders are POSIX matters")


if __name__ == "__main__":
    main()
