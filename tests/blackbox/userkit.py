"""What the tests of files, owners and permission bits share on a POSIX host: a runner that
starts the program as this user or, through setpriv, as another one, with a umask and
optionally under strace; a snapshot of a tree as lstat sees it and its comparison; the
reading of a system call trace; and the end of a test whose cases need root, another user
or strace."""

import collections
import contextlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402

TIMEOUT = 20
# A run that reads without end (from /dev/zero) is stopped before it takes the host's memory.
MEMORY_LIMIT_KB = 1 << 20
ME = (os.geteuid(), os.getegid())
USER = (64010, 64020)    # the non-root user that runs the program: its uid and own group

# The calls that open or create a file, for strace's -e trace=.
OPENS = "?open,openat,?openat2,?creat"

# A run's exit status (None when it was stopped), standard output, and standard error (when
# it was stopped, the reason).
Run = collections.namedtuple("Run", "status out err")


class Runner:
    """Starts the program in a case's folder: as this user or, through setpriv, as USER in
    the given other groups (none by default); with a given umask; optionally under strace.
    Cases that cannot run here are collected in left_out."""

    def __init__(self, program, groups=()):
        self.program = program
        self.groups = list(groups)
        self.setpriv = shutil.which("setpriv")
        self.strace = shutil.which("strace")
        if self.strace and subprocess.run([self.strace, "-qq", "-o", os.devnull, "true"],
                                          capture_output=True).returncode != 0:
            self.strace = None
        self.left_out = []
        self.users = os.geteuid() == 0 and self.setpriv is not None and self._probe()

    def _as_user(self):
        groups = ("--groups=" + ",".join("%d" % group for group in self.groups)
                  if self.groups else "--clear-groups")
        return [self.setpriv, "--reuid=%d" % USER[0], "--regid=%d" % USER[1], groups]

    def _probe(self):
        with harness.temp_dir() as work:
            os.chmod(work, 0o755)
            probe = harness.write(work, "probe", b"")
            os.chmod(probe, 0o644)
            done = subprocess.run(self._as_user() + ["sh", "-c", 'test -x "$0" && test -r "$1"',
                                                     self.program.program, probe],
                                  capture_output=True, timeout=TIMEOUT)
            return done.returncode == 0

    def can(self, what, user, root=False):
        """Whether a case can run here; one that cannot is noted as left out."""
        if (user == USER and not self.users) or (root and os.geteuid() != 0):
            self.left_out.append(what)
            return False
        return True

    def run(self, work, args=(), stdin=None, user=ME, umask=0o022, trace=None):
        """Runs the program with args, stdin the bytes it reads (None: /dev/null), trace a
        (log, calls) pair for strace; returns a Run."""
        command = self.program.launcher + [self.program.program] + list(args)
        if user == USER:
            command = self._as_user() + command
        env = dict(os.environ)
        if trace:
            log, calls = trace
            # The leak checker of a sanitizer build cannot work under a tracer.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            command = [self.strace, "-f", "-qq", "-y", "-e", "signal=none", "-o", log,
                       "-e", "trace=" + calls] + command
        with open(os.devnull, "rb") as null, \
                tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            child = subprocess.Popen(command, cwd=work,
                                     stdin=null if stdin is None else subprocess.PIPE,
                                     stdout=out, stderr=err, env=env, start_new_session=True,
                                     preexec_fn=lambda: os.umask(umask))
            if stdin is not None:
                try:
                    child.stdin.write(stdin)
                    child.stdin.close()
                except BrokenPipeError:
                    pass
            stopped = self._watch(child)
            out.seek(0)
            err.seek(0)
            if stopped:
                return Run(None, out.read(), stopped.encode())
            return Run(child.returncode, out.read(), err.read())

    @staticmethod
    def _watch(child):
        """Waits for the run; stops it, and says why, when it takes too long or too much."""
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


def check_status(check, what, run, expected, stderr=None):
    """The run ended with the expected status and, unless stderr is None, wrote those bytes
    on standard error. Returns whether it ended at all."""
    if run.status is None:
        check.true("%s: %s" % (what, run.err.decode()), False)
        return False
    check.true("%s: exit status %d, expected %d" % (what, run.status, expected),
               run.status == expected)
    if stderr is not None:
        check.equal(what + ": stderr", stderr, run.err)
    return True


def kind_of(mode):
    for name, test in (("file", stat.S_ISREG), ("directory", stat.S_ISDIR),
                       ("link", stat.S_ISLNK), ("FIFO", stat.S_ISFIFO),
                       ("socket", stat.S_ISSOCK), ("device", stat.S_ISCHR)):
        if test(mode):
            return name
    return "other"


def snapshot(root):
    """Every entry under root as lstat sees it, however deep: kind, bits, owner, inode, and
    a file's bytes, a link's text or a device's number."""
    tree = {}
    for top, dirs, files, fd in os.fwalk(root):
        for name in dirs + files:
            st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            entry = {"kind": kind_of(st.st_mode), "mode": stat.S_IMODE(st.st_mode),
                     "owner": (st.st_uid, st.st_gid), "ino": st.st_ino}
            if stat.S_ISREG(st.st_mode):
                handle = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=fd)
                with os.fdopen(handle, "rb") as f:
                    entry["data"] = f.read()
            elif stat.S_ISLNK(st.st_mode):
                entry["text"] = os.readlink(name, dir_fd=fd)
            elif stat.S_ISCHR(st.st_mode):
                entry["rdev"] = st.st_rdev
            tree[os.path.relpath(os.path.join(top, name), root)] = entry
    return tree


def shown(key, value):
    if value is None:
        return "none"
    if key == "data":
        return "%d bytes %r" % (len(value), value[:30])
    return oct(value) if key == "mode" else repr(value)


def check_tree(check, what, before, after, changed=None, gone=(), ignored=()):
    """The tree after a run is the one before, but for the entries in changed, which must
    have the given properties, and those in gone, which must be gone. The properties named
    in ignored are not compared. A path is named by its first 80 characters."""
    changed = changed or {}
    for path in sorted(set(before) | set(after) | set(changed)):
        name = path[:80]
        if path in gone:
            check.true("%s: %s should be gone" % (what, name), path not in after)
        elif path not in after:
            check.true("%s: %s is missing" % (what, name), False)
        elif path not in before and path not in changed:
            check.true("%s: %s should not exist" % (what, name), False)
        else:
            expected = changed.get(path, before.get(path))
            for key, value in expected.items():
                if key in ignored:
                    continue
                check.true("%s: %s: %s is %s, expected %s" % (
                    what, name, key, shown(key, after[path].get(key)), shown(key, value)),
                    after[path].get(key) == value)


@contextlib.contextmanager
def trace_log(work):
    """A path for the trace of a run in work, beside it and not in it; gone afterwards."""
    log = os.path.join(tempfile.gettempdir(), os.path.basename(work) + ".trace")
    try:
        yield log
    finally:
        if os.path.exists(log):
            os.remove(log)


CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def trace_calls(log):
    """The traced calls as (name, arguments, result), in order."""
    with open(log, errors="replace") as f:
        return [(m.group(1), m.group(2), int(m.group(3)))
                for m in map(CALL.match, f.read().splitlines()) if m]


def opens(calls, name):
    """The positions in calls of the opens of a file of this name."""
    return [i for i, (call, args, _) in enumerate(calls)
            if call in ("open", "openat", "openat2", "creat") and QUOTED.search(args)
            and os.path.basename(QUOTED.search(args).group(1)) == name]


def creates(calls, name):
    """The positions in calls of the opens that may create a file of this name."""
    return [i for i in opens(calls, name)
            if calls[i][0] == "creat" or "O_CREAT" in calls[i][1]]


def check_made_private(check, what, name, call, args):
    """A traced create of the file name is this run's own and for its owner only."""
    flags = set(re.findall(r"O_[A-Z]+", args))
    check.true("%s: open of %s without O_EXCL and O_NOFOLLOW: %s" % (what, name, args),
               call != "creat" and {"O_EXCL", "O_NOFOLLOW"} <= flags)
    check.true("%s: %s created with bits other than 0600: %s" % (what, name, args),
               re.search(r"(?:, |mode=)0600\b", args) is not None)


def main(checks, not_here, **options):
    """Runs each check(runner, check) with one Runner made with options, on a POSIX host
    only (elsewhere skipped with the reason not_here). Where cases were left out and
    nothing failed, the test counts as skipped."""
    _, program = harness.parse_args()
    if program.host != "posix":
        harness.skip(not_here)
    runner = Runner(program, **options)
    check = harness.Checker()
    for run_checks in checks:
        run_checks(runner, check)
    if runner.left_out and not check.failures:
        harness.skip("cases that need root, another user or strace: "
                     + "; ".join(runner.left_out))
    check.finish()
