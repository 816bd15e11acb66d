"""What the Wine tests share: a small Windows program of the tests' own (wine_helper.c,
built with MinGW-w64) that does what another program would do to Harvex's files, and a
run of Harvex that strace holds at each write of one file, so that the test can act
while the run is in the middle of its work."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 30
# How long strace holds each write of the run to the file it watches.
HOLD = 3


def run(program, args, work, stdin=b"", env=None, timeout=TIMEOUT):
    """Runs the program; a status of None when it did not end in time (reading a FIFO or a
    device)."""
    try:
        return program.run(args, work, stdin=stdin, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b"", b""


def check_outcome(check, what, result, expected_status, expected_out, expected_err=b""):
    """The run ended, with that status, standard output and standard error."""
    status, out, err = result
    if status is None:
        check.failures.append("%s: did not end in time" % what)
        return
    check.true("%s: exit status %s, expected %d" % (what, status, expected_status),
               status == expected_status)
    check.equal(what + ": stdout", expected_out, out)
    check.equal(what + ": stderr", expected_err, err)


def wine_env():
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    return env


class Helper:
    """wine_helper.exe, built into a folder of the test's own; `exe` is None where no
    MinGW-w64 compiler is found."""

    def __init__(self, program, folder):
        self.launcher = program.launcher
        self.exe = None
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if compiler is None:
            return
        exe = os.path.join(folder, "wine_helper.exe")
        done = subprocess.run([compiler, "-O", "-o", exe, os.path.join(HERE, "wine_helper.c"),
                               "-ladvapi32"], capture_output=True)
        if done.returncode == 0:
            self.exe = exe

    def run(self, *args):
        """Runs one command of the helper; returns its status and its first line."""
        done = subprocess.run(self.launcher + [self.exe] + list(args), env=wine_env(),
                              capture_output=True, timeout=TIMEOUT)
        lines = harness.strip_wine_noise(done.stdout).decode("latin-1").splitlines()
        return done.returncode, lines[0] if lines else ""

    @contextlib.contextmanager
    def holding(self, path, share):
        """Holds a file or a folder open, shared as `share` says, while the block runs;
        gives whether it could be opened."""
        process = subprocess.Popen(self.launcher + [self.exe, "hold", path, share],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=wine_env())
        try:
            yield process.stdout.readline().strip() == b"held"
        finally:
            process.stdin.close()
            process.wait(timeout=TIMEOUT)


def can_trace():
    strace = shutil.which("strace")
    return strace is not None and subprocess.run(
        [strace, "-qq", "-o", os.devnull, "true"], capture_output=True).returncode == 0


@contextlib.contextmanager
def wine_server(program):
    """Keeps Wine's server running from before a traced run: it must not be traced with
    the program, so a waiting command interpreter holds one."""
    wine = program.launcher
    holder = subprocess.Popen(wine + ["cmd"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=wine_env())
    try:
        subprocess.run(wine + ["cmd", "/c", "exit"], env=wine_env(), capture_output=True,
                       timeout=TIMEOUT)
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=TIMEOUT)


class HeldRun:
    """A run of the program that strace holds for HOLD seconds at each write to one file
    (inside wine_server)."""

    def __init__(self, program, args, work, held_file, stdin=b""):
        self.held_file = held_file
        self.out = tempfile.TemporaryFile()
        self.stdin = tempfile.TemporaryFile()
        self.stdin.write(stdin)
        self.stdin.seek(0)
        writes = "write,pwrite64,writev,pwritev"
        self.process = subprocess.Popen(
            [shutil.which("strace"), "-f", "-qq", "-o", os.devnull, "-P", held_file,
             "-e", "trace=" + writes, "-e", "inject=%s:delay_enter=%ds" % (writes, HOLD)]
            + program.launcher + [program.program] + list(args),
            cwd=work, env=wine_env(), stdin=self.stdin, stdout=self.out,
            stderr=subprocess.DEVNULL)

    def wait_for_file(self):
        """Waits until the held file exists; returns its lstat, or None."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                return os.lstat(self.held_file)
            except FileNotFoundError:
                time.sleep(0.02)
        return None

    def finish(self):
        """Waits for the run's end; returns its status and its standard output."""
        try:
            status = self.process.wait(timeout=TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.out.seek(0)
        output = self.out.read()
        self.out.close()
        self.stdin.close()
        return status, output
