#!/usr/bin/env python3
"""A run or a setup that dies at any system call leaves every file as it was or whole.

Icom runs whatever harvex.scr holds on its next call, and setup refuses to replace a
harvex.ini that is there, so neither may ever be seen half written. For each scenario
below, the system calls of an uninterrupted run are counted by name first; then the run
is repeated under strace once for every call, N from 1 to the count of its name:

- killed with SIGKILL as the call is entered (it never happens), and with SIGINT, which
  the kernel hands over as the call returns (Ctrl-C just after it). Afterwards every file
  is as it was, or byte for byte what the uninterrupted run left, or (harvex.scr only)
  the one-line script "exit 0"; besides them at most one temporary file of Harvex's own.
- failing with ENOSPC and with EIO at each write (pwrite64 too), close, rename (renameat2,
  link) and ftruncate. The run then ends with status 0 and exactly the uninterrupted
  run's files, or with status 1, every file in one of the states above and no temporary
  file left.

Prints the number of points tried and the number that failed. Needs strace and the right
to trace a child; the Windows build under Wine is not tried (see skip below).
"""

import concurrent.futures
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from setupkit import BIF, INI, dos, harness, replaced

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
TEMP_NAMES = {"HRVXSCR.$$$", "HRVXINI.$$$"}
ONE_LINE_SCRIPT = b"exit 0\r\n"
SCRIPT = os.path.join("SCR", "harvex.scr")
POSTMAIL = b"@echo off\r\nrem the user's own lines\r\n"
# The calls at which an error is injected; the others (reads, opens, memory) either fail
# before anything is written or are not about writing at all.
ERROR_CALLS = ("write", "pwrite64", "close", "rename", "renameat2", "renameat", "link",
               "ftruncate")
ERRORS = ("ENOSPC", "EIO")
SIGNALS = (("KILL", signal.SIGKILL), ("INT", signal.SIGINT))


def run_tree(case, keep_script=True):
    def make(work):
        harness.copy_tree(os.path.join(CASES, case, "in"), work)
        if not keep_script:
            os.remove(os.path.join(work, SCRIPT))
    return make


def setup_tree(bif_lines):
    def make(work):
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(bif_lines))
        harness.write(work, "postmail.bat", POSTMAIL)
    return make


# Name, how to fill the folder, arguments, standard input.
SCENARIOS = [
    ("full run over an older script", run_tree("run-full-script"), [], b""),
    ("full run with no script", run_tree("run-full-script", keep_script=False), [], b""),
    ("no-news run", run_tree("run-no-news"), [], b""),
    ("setup answered y", setup_tree(BIF), ["/s", "TEST.BIF"], b"y"),
    ("setup with an unusable BIF", setup_tree(replaced(BIF, "bmnp", None)), ["/s", "TEST.BIF"],
     b"n"),
]


def environment():
    env = dict(os.environ)
    # The leak check of a sanitizer build traces the program itself at its exit, which a
    # program already traced by strace cannot be; the other tests check leaks.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


class Stage:
    def __init__(self, program, scratch):
        self.program = program
        self.scratch = scratch
        self.env = environment()
        self.strace = ["strace", "-f", "-qq"]
        self.counter = itertools.count(1)

    def fresh(self, make):
        work = os.path.join(self.scratch, "w%d" % next(self.counter))
        os.mkdir(work)
        make(work)
        return work

    def run(self, work, args, stdin, trace=None):
        command = (trace or []) + [self.program] + args
        done = subprocess.run(command, cwd=work, input=stdin, capture_output=True,
                              env=self.env, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def count_calls(self, make, args, stdin):
        """The system calls of one uninterrupted run, counted by name."""
        work = self.fresh(make)
        log = work + ".calls"
        status, _, err = self.run(work, args, stdin, self.strace + ["-o", log])
        if not os.path.exists(log):
            raise RuntimeError("strace wrote no log: %r" % err[-500:])
        counts = {}
        with open(log, errors="replace") as f:
            for line in f:
                match = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
                if match:
                    counts[match.group(1)] = counts.get(match.group(1), 0) + 1
        shutil.rmtree(work)
        return counts


def allowed_states(before, after):
    """For every path, the states it may be found in: as it was, whole, or for the script
    the one-line script; None stands for no file."""
    states = {}
    for path in set(before) | set(after):
        states[path] = {before.get(path, None), after.get(path, None)}
        if path == SCRIPT:
            states[path].add(ONE_LINE_SCRIPT)
    return states


def judge(states, tree, temporaries_allowed):
    """What is wrong with the folder after a run; empty when nothing is."""
    problems = []
    extra = [path for path in tree if path not in states]
    for path, allowed in states.items():
        if tree.get(path, None) not in allowed:
            state = tree.get(path, None)
            problems.append("%s holds %d bytes in no allowed state: %r" % (
                path, len(state or b""), (state or b"")[:40]))
    temporaries = [path for path in extra if os.path.basename(path) in TEMP_NAMES]
    others = [path for path in extra if path not in temporaries]
    if others:
        problems.append("files left that should not exist: %s" % ", ".join(sorted(others)))
    if len(temporaries) > temporaries_allowed:
        problems.append("temporary files left: %s" % ", ".join(sorted(temporaries)))
    return problems


def main():
    _, program = harness.parse_args()
    if program.host == "wine":
        # strace would follow Wine's loader, its server and its threads: thousands of calls
        # that differ from run to run, so that the N-th call names no fixed point of
        # Harvex's own, and a kill leaves the server's state behind.
        harness.skip("strace cannot follow the program's calls through Wine")
    if shutil.which("strace") is None:
        harness.skip("strace is not installed")
    probe = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                           capture_output=True)
    if probe.returncode != 0:
        harness.skip("strace cannot trace here: " + probe.stderr.decode(errors="replace")[:200])

    # A test started in the background of a shell inherits SIGINT ignored, and so would
    # every program it starts; a handler of Python's own is reset to the default in them.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    started = time.monotonic()
    check = harness.Checker()
    with harness.temp_dir() as scratch:
        stage = Stage(program.program, scratch)
        jobs = []
        for name, make, args, stdin in SCENARIOS:
            work = stage.fresh(make)
            before = harness.tree_of(work)
            status, out, err = stage.run(work, args, stdin)
            after = harness.tree_of(work)
            shutil.rmtree(work)
            check.true("%s: the uninterrupted run leaves a temporary file" % name,
                       not any(os.path.basename(p) in TEMP_NAMES for p in after))
            states = allowed_states(before, after)
            counts = stage.count_calls(make, args, stdin)
            # The first execve is strace's own start of the program, which it leaves alone.
            counts.pop("execve", None)
            for call, count in sorted(counts.items()):
                for n in range(1, count + 1):
                    for sig_name, sig in SIGNALS:
                        jobs.append((name, make, args, stdin, states, call, n, "signal=" + sig_name,
                                     sig, (status, before, after)))
                    if call in ERROR_CALLS:
                        for error in ERRORS:
                            jobs.append((name, make, args, stdin, states, call, n,
                                         "error=" + error, None, (status, before, after)))

        def attempt(job):
            name, make, args, stdin, states, call, n, fault, sig, (status0, before, after) = job
            work = stage.fresh(make)
            trace = stage.strace + ["-o", os.devnull, "-e", "trace=" + call,
                                    "-e", "inject=%s:%s:when=%d" % (call, fault, n)]
            status, _, err = stage.run(work, args, stdin, trace)
            tree = harness.tree_of(work)
            shutil.rmtree(work)
            what = "%s, %s at %s #%d" % (name, fault, call, n)
            problems = []
            if sig is not None:
                killed = status in (-sig, 128 + sig)
                # A signal after exit_group comes too late to be seen.
                if not killed and call != "exit_group":
                    problems.append("not ended by the signal (status %d)" % status)
                problems += judge(states, tree, 1)
            elif status == 0:
                if status0 != 0 or tree != after:
                    problems.append("status 0 without the uninterrupted run's files")
            elif status == 1:
                problems += judge(states, tree, 0)
                if not args and err:
                    problems.append("run mode printed %r" % err[:80])
                if not args and SCRIPT in after and tree.get(SCRIPT) == after[SCRIPT] and \
                        after[SCRIPT] != ONE_LINE_SCRIPT:
                    problems.append("status 1 with the finished script in place")
            elif status == 127 and b"error while loading shared libraries" in err:
                # The dynamic loader met the error before the program began.
                if tree != before:
                    problems.append("the loader failed, and files changed")
            else:
                problems.append("exit status %d" % status)
            return what, problems

        workers = min(8, os.cpu_count() or 1)
        failed = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for what, problems in pool.map(attempt, jobs):
                if problems:
                    key = what.split(" at ")[0]
                    failed[key] = failed.get(key, 0) + 1
                    check.failures.append("%s: %s" % (what, "; ".join(problems)))

    tried = {}
    for job in jobs:
        key = "%s, %s" % (job[0], job[7])
        tried[key] = tried.get(key, 0) + 1
    for key in sorted(tried):
        print("%-52s %4d points, %4d failed" % (key, tried[key], failed.get(key, 0)))
    print("%d points tried in %.1f s, %d failed" % (len(jobs), time.monotonic() - started,
                                                    len(check.failures)))
    if len(check.failures) > 40:
        check.failures = check.failures[:40] + ["... and %d more" % (len(check.failures) - 40)]
    check.finish()


if __name__ == "__main__":
    main()
