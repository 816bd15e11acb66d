#!/usr/bin/env python3
"""A run or a setup that dies or fails at any system call leaves every file as it was or
whole, and a failure says what it must.

Icom runs whatever harvex.scr holds on its next call, and setup refuses to replace a
harvex.ini that is there, so neither may ever be seen half written. For each scenario
below, the system calls of an uninterrupted run are traced first, each with the file it
works on; then the run is repeated under strace once for every call, N from 1 to the count
of its name:

- killed with SIGKILL as the call is entered (it never happens), and with SIGINT, which
  the kernel hands over as the call returns (Ctrl-C just after it). Afterwards every file
  is as it was, or byte for byte what the uninterrupted run left, or (harvex.scr only)
  the one-line script "exit 0"; besides them at most one temporary file of Harvex's own.
- failing with ENOSPC and with EIO at each write (pwrite64 too), close, rename (renameat2,
  link) and ftruncate. What the run must then give follows from what the call works on
  (see expected_outcome): a console write that fails is lost and nothing else changes; a
  failed write, close or rename of a temporary script ends the run with status 1 and no
  message, harvex.scr holding the one-line script, or as it was when it was that script's
  own replace that failed; one at the temporary configuration file ends setup with the
  "Cannot write" message and no harvex.ini; the lines that do not reach POSTMAIL.BAT are
  printed to be added by hand and the file is as it was, and when its close is what
  fails, the message says that lines may be left at its end; a call on any other file
  (one that was read, a folder) changes nothing at all. No temporary file is ever left.

Prints the number of points tried and the number that failed. Needs strace and the right
to trace a child; the Windows build under Wine is not tried (see skip below).
"""

import collections
import concurrent.futures
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import configs
from setupkit import BIF, INI, QUESTION, by_hand, dos, harness, message, replaced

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
CANNOT_WRITE = message("Cannot write harvex.ini completely.",
                       "Please check that the disk has room for harvex.ini and try again.")
LEFT_AS_IT_WAS = by_hand("I couldn't write all the lines to postmail.bat, so I left it as it was.")
MAY_BE_LEFT = by_hand("I couldn't write all the lines to postmail.bat,\n"
                      "and some of them may be left at its end.")
# Every call at which an error is injected into the script's temporary file is a write, a
# close or the rename: the disk's fault.
SCRIPT_INCOMPLETE = configs.script_fault("incomplete", "SCR\\harvex.scr")
CONSOLE = (1, 2)
# One line of strace -y: the process, the call, its arguments and its result.
TRACE_LINE = re.compile(r"^\d+\s+([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+|\?)")
RENAMES = ("rename", "renameat", "renameat2", "link")


def run_tree(case, keep_script=True, in_place=False):
    def make(work):
        harness.copy_tree(os.path.join(CASES, case, "in"), work)
        if not keep_script:
            os.remove(os.path.join(work, SCRIPT))
        if in_place:
            # A folder at the temporary name: the script can only be written in place.
            os.makedirs(os.path.join(work, "SCR", "HRVXSCR.$$$"))
    return make


def setup_tree(bif_lines):
    def make(work):
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(bif_lines))
        harness.write(work, "postmail.bat", POSTMAIL)
    return make


# A script written in place is overwritten and then cut: a kill between the two may leave
# it partial (the one way left, as an editor's), so only errors are injected there.
IN_PLACE = "full run written in place"

# Name, how to fill the folder, arguments, standard input.
SCENARIOS = [
    ("full run over an older script", run_tree("run-full-script"), [], b""),
    ("full run with no script", run_tree("run-full-script", keep_script=False), [], b""),
    ("no-news run", run_tree("run-no-news"), [], b""),
    (IN_PLACE, run_tree("run-full-script", in_place=True), [], b""),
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


# One system call of a traced run: its name, which call of that name it is (from 1), the
# descriptor it works on (None for a call by name), the file it names, and its result.
Call = collections.namedtuple("Call", "name n fd path result")
# The files of the dynamic loader, which opens and closes them before the program starts.
LOADER_FILE = re.compile(r"(\.so(\.[0-9.]+)?|/ld\.so\.cache)$")


def parse_calls(lines):
    """The calls of a trace written with strace -y, in order."""
    calls, counts = [], {}
    for line in lines:
        match = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
        if not match:
            continue
        name = match.group(1)
        counts[name] = counts.get(name, 0) + 1
        fd, path, result = None, "", None
        whole = TRACE_LINE.match(line)
        if whole:
            args = whole.group(2)
            result = int(whole.group(3)) if whole.group(3) != "?" else None
            on_fd = re.match(r"(\d+)<(.*?)>", args)
            if on_fd:
                fd, path = int(on_fd.group(1)), on_fd.group(2)
            if name in RENAMES:
                named = re.search(r'"((?:[^"\\]|\\.)*)"', args)
                path = named.group(1) if named else ""
        calls.append(Call(name, counts[name], fd, path, result))
    return calls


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

    def trace_calls(self, make, args, stdin):
        """The system calls of one uninterrupted run, each with the file it works on."""
        work = self.fresh(make)
        log = work + ".calls"
        status, _, err = self.run(work, args, stdin, self.strace + ["-y", "-o", log])
        if not os.path.exists(log):
            raise RuntimeError("strace wrote no log: %r" % err[-500:])
        with open(log, errors="replace") as f:
            calls = parse_calls(f)
        shutil.rmtree(work)
        return calls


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


def expected_outcome(call, earlier, run):
    """The status, standard output, standard error and files that a run must give when
    this call of it fails, from what the call works on; earlier are the calls before it
    and run is what the uninterrupted run gave: (status, stdout, stderr, files before,
    files after)."""
    status0, out0, err0, before, after = run
    name = os.path.basename(call.path)
    if call.name == "write" and call.fd in CONSOLE:
        # Lost on the console, and nothing else changes.
        streams = [out0, err0]
        shown = sum(c.result for c in earlier
                    if c.name == "write" and c.fd == call.fd and (c.result or 0) > 0)
        text = streams[call.fd - 1]
        streams[call.fd - 1] = text[:shown] + text[shown + max(call.result or 0, 0):]
        return status0, streams[0], streams[1], after
    if call.path.endswith("/" + SCRIPT):
        # In place: the one-line script goes over the old one and then cuts it; should the
        # finished script fail, the one line is written again the same way.
        files = dict(before)
        placeholder = not any(c.name == "close" and c.path == call.path for c in earlier)
        if not placeholder or call.name == "close":
            files[SCRIPT] = ONE_LINE_SCRIPT
        elif call.name == "ftruncate":
            files[SCRIPT] = ONE_LINE_SCRIPT + before[SCRIPT][len(ONE_LINE_SCRIPT):]
        return 1, harness.BANNER, SCRIPT_INCOMPLETE, files
    if name == "HRVXSCR.$$$":
        # The first replace puts the one-line script in place; a failed later one leaves it.
        files = dict(before)
        if any(c.name in RENAMES and os.path.basename(c.path) == name for c in earlier):
            files[SCRIPT] = ONE_LINE_SCRIPT
        return 1, harness.BANNER, SCRIPT_INCOMPLETE, files
    if name == "HRVXINI.$$$" and "harvex.ini" in after:
        # On the way to harvex.ini; one that setup throws away anyway changes nothing.
        return 1, harness.BANNER, CANNOT_WRITE, before
    if name == "postmail.bat" and call.name == "pwrite64":
        # The lines that did not go in are taken back, and printed to be added by hand.
        files = dict(after)
        files["postmail.bat"] = before["postmail.bat"]
        return 1, harness.BANNER + QUESTION + b"y", LEFT_AS_IT_WAS, files
    if name == "postmail.bat" and any(
            c.name == "pwrite64" and os.path.basename(c.path) == name for c in earlier):
        # A close that reports lost bytes leaves nothing to take them back through.
        return 1, harness.BANNER + QUESTION + b"y", MAY_BE_LEFT, after
    return status0, out0, err0, after


def differences(expected, got):
    """What differs between two outcomes (status, stdout, stderr, files)."""
    problems = []
    if expected[0] != got[0]:
        problems.append("status %d, expected %d" % (got[0], expected[0]))
    for what, want, have in (("stdout", expected[1], got[1]), ("stderr", expected[2], got[2])):
        if want != have:
            problems.append("%s %r, expected %r" % (what, have[:120], want[:120]))
    for path in sorted(set(expected[3]) | set(got[3])):
        if path not in got[3]:
            problems.append("%s missing" % path)
        elif path not in expected[3]:
            problems.append("%s left (%r)" % (path, (got[3][path] or b"")[:40]))
        elif expected[3][path] != got[3][path]:
            problems.append("%s holds %r, expected %r" % (
                path, (got[3][path] or b"")[:40], (expected[3][path] or b"")[:40]))
    return problems


def main():
    _, program = harness.parse_args()
    if program.host == "wine":
        # strace would follow Wine's loader, its server and its threads: thousands of calls
        # that differ from run to run, so that the N-th call names no fixed point of
        # Harvex's own, and a kill leaves the server's state behind.
        harness.skip("strace cannot follow the program's calls through Wine")
    if program.host == "dos":
        harness.skip("strace cannot see a DOS program's calls inside DOSBox")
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
        uninterrupted_of = {}
        for name, make, args, stdin in SCENARIOS:
            work = stage.fresh(make)
            before = harness.tree_of(work)
            status, out, err = stage.run(work, args, stdin)
            after = harness.tree_of(work)
            shutil.rmtree(work)
            check.true("%s: the uninterrupted run leaves a temporary file" % name,
                       not any(os.path.basename(p) in TEMP_NAMES and p not in before
                               for p in after))
            states = allowed_states(before, after)
            uninterrupted = (status, out, err, before, after)
            uninterrupted_of[name] = (status, out, err, after)
            calls = stage.trace_calls(make, args, stdin)
            # The first execve is strace's own start of the program, which it leaves alone.
            calls = [call for call in calls if call.name != "execve"]
            for i, call in enumerate(calls):
                point = (name, make, args, stdin, call)
                for sig_name, sig in SIGNALS if name != IN_PLACE else ():
                    jobs.append(point + ("signal=" + sig_name, sig, states))
                if call.name in ERROR_CALLS:
                    expected = expected_outcome(call, calls[:i], uninterrupted)
                    for error in ERRORS:
                        jobs.append(point + ("error=" + error, None, (expected, before)))

        def attempt(job):
            name, make, args, stdin, call, fault, sig, expected = job
            work = stage.fresh(make)
            log = work + ".calls"
            trace = stage.strace + ["-o", log, "-e", "trace=" + call.name,
                                    "-e", "inject=%s:%s:when=%d" % (call.name, fault, call.n)]
            status, out, err = stage.run(work, args, stdin, trace)
            tree = harness.tree_of(work)
            shutil.rmtree(work)
            with open(log, errors="replace") as f:
                made = sum(1 for line in f if re.match(r"(\d+ +)?%s\(" % call.name, line))
            os.remove(log)
            what = "%s, %s at %s #%d (%s)" % (name, fault, call.name, call.n,
                                              call.path or "fd %s" % call.fd)
            problems = []
            if sig is not None:
                killed = status in (-sig, 128 + sig)
                # A sanitizer's own memory calls vary from run to run: a run that made fewer
                # calls of the name never met the point, and must end as the traced one did.
                if not killed and made < call.n:
                    if (status, out, err, tree) != uninterrupted_of[name]:
                        problems.append("the point was not reached, and the run differs")
                    return what, problems
                # A signal after exit_group comes too late to be seen.
                if not killed and call.name != "exit_group":
                    problems.append("not ended by the signal (status %d)" % status)
                problems += judge(expected, tree, 1)
                return what, problems
            outcome, before = expected
            if LOADER_FILE.search(call.path) and status == 127 and \
                    b"error while loading shared libraries" in err:
                # The dynamic loader met the error before the program began.
                if tree != before:
                    problems.append("the loader failed, and files changed")
                return what, problems
            return what, differences(outcome, (status, out, err, tree))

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
        key = "%s, %s" % (job[0], job[5])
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
