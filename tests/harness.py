"""Runs the built program in a fresh temporary directory and compares bytes.

Shared by run_case.py (one case directory) and the scripted tests in blackbox/.
The program under test is given as --program, and an optional --launcher (such as
"wine") is put before it, so the same cases run a native or a Windows build.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

BANNER = (b"\nHarvex 1.5 by Tarnwick\n"
          b"Free software: you may copy and share it; it comes with no warranty.\n\n")
HINT = b"Type harvex /h for detailed help.\n"

# Wine writes its own diagnostics on standard error; they are not the program's.
_WINE_NOISE = re.compile(rb"^(wine: |[0-9a-f]{4}:(err|fixme|warn|trace):|Could not find Wine Gecko|"
                         rb"err:|fixme:|warn:).*\n?", re.MULTILINE)

SKIP = 77


class Program:
    """How to start the program under test."""

    def __init__(self, program, launcher):
        self.program = os.path.abspath(program)
        self.launcher = shlex.split(launcher or "")

    @property
    def host(self):
        """'wine' when a Windows build is run under Wine, else 'posix'."""
        return "wine" if any("wine" in part for part in self.launcher) else "posix"

    def run(self, args, cwd, stdin=b"", program=None, env=None, timeout=60):
        """Runs the program with args in cwd; returns (status, stdout, stderr)."""
        command = self.launcher + [program or self.program] + list(args)
        full_env = dict(os.environ)
        full_env.setdefault("WINEDEBUG", "-all")
        if env:
            full_env.update(env)
        done = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True,
                              env=full_env, timeout=timeout)
        stderr = done.stderr
        if self.host == "wine":
            stderr = _WINE_NOISE.sub(b"", stderr)
        return done.returncode, done.stdout, stderr


def parse_args(argv=None, extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    if extra:
        extra(parser)
    args = parser.parse_args(argv)
    return args, Program(args.program, args.launcher)


def escaped(data):
    """Shows bytes with CR, LF, tabs and control characters visible, one line per line."""
    out = []
    for line in data.split(b"\n"):
        text = "".join(chr(b) if 32 <= b < 127 and b != 92 else "\\x%02x" % b if b != 92 else "\\\\"
                       for b in line)
        out.append(text)
    return "\n".join("  |" + line for line in out)


def describe_mismatch(what, expected, actual):
    return ("%s differs\n--- expected (%d bytes)\n%s\n--- actual (%d bytes)\n%s\n"
            % (what, len(expected), escaped(expected), len(actual), escaped(actual)))


class Checker:
    """Collects failures so that one run reports every mismatch at once."""

    def __init__(self):
        self.failures = []

    def equal(self, what, expected, actual):
        if expected != actual:
            self.failures.append(describe_mismatch(what, expected, actual))

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)

    def file(self, root, relative, expected):
        path = os.path.join(root, relative)
        if not os.path.isfile(path):
            self.failures.append("file %s is missing" % relative)
            return
        with open(path, "rb") as f:
            self.equal("file " + relative, expected, f.read())

    def absent(self, root, relative):
        if os.path.lexists(os.path.join(root, relative)):
            self.failures.append("file %s should not exist" % relative)

    def finish(self):
        if self.failures:
            sys.stderr.write("\n".join(self.failures))
            sys.exit(1)
        print("ok")
        sys.exit(0)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="harvex-test-")


def write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path) or root, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def read(root, relative):
    with open(os.path.join(root, relative), "rb") as f:
        return f.read()


def copy_tree(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target, dirs_exist_ok=True, symlinks=True)
