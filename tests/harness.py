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

# Wine writes its own diagnostics on standard error, always as whole lines of fixed forms:
# the loader's "wine: ..." notes, debug channel lines such as "0024:err:module:func text"
# (with or without thread and process numbers), relay traces, the server's and preloader's notes, and the
# hint of the distribution's wrapper script about a missing 32-bit Wine. Only such lines are
# dropped; Harvex's own lines never take these forms.
_WINE_NOISE = re.compile(
    rb"^(?:"
    rb"wine: .*"
    rb"|wineserver: .*"
    rb"|wine client error:.*"
    rb"|preloader: .*"
    rb"|Could not find Wine Gecko\..*"
    rb"|(?:[0-9a-f]{4,8}:){0,2}(?:err|fixme|warn|trace):[A-Za-z0-9_]*:.*"
    rb"|(?:[0-9a-f]{4,8}:){1,2}(?:Call|Ret|Starting) .*"
    rb"|it looks like wine32 is missing, you should install it\."
    rb"|multiarch needs to be enabled first\.  as root, please"
    rb"|execute \"dpkg --add-architecture i386 && apt-get update &&"
    rb"|apt-get install wine32:i386\""
    rb"|as root, please execute \"apt-get install wine32:i386\""
    rb")\r?\n", re.MULTILINE)


def strip_wine_noise(data):
    """Removes Wine's own diagnostic lines from what a program wrote on standard error."""
    return _WINE_NOISE.sub(b"", data)


# Wine is run without a display and without offering to install its browser and .NET parts.
_WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

SKIP = 77


def skip(reason):
    """Ends a test that does not apply to this host; CTest counts it as skipped."""
    print("skipped: " + reason)
    sys.exit(SKIP)


class Program:
    """How to start the program under test."""

    def __init__(self, program, launcher):
        self.program = os.path.abspath(program)
        self.launcher = shlex.split(launcher or "")

    @property
    def host(self):
        """'wine' when a Windows build is run under Wine, else 'posix'."""
        return "wine" if any("wine" in part for part in self.launcher) else "posix"

    def folder(self, path):
        """A host folder as the program under test names it: under Wine the Z: drive
        reaches the host's root, so /a/b is Z:\\a\\b there."""
        path = os.path.abspath(path)
        return "Z:" + path.replace("/", "\\") if self.host == "wine" else path

    def run(self, args, cwd, stdin=b"", program=None, env=None, timeout=60):
        """Runs the program with args in cwd; returns (status, stdout, stderr)."""
        command = self.launcher + [program or self.program] + list(args)
        full_env = dict(os.environ)
        if self.host == "wine":
            for name, value in _WINE_ENVIRONMENT.items():
                full_env.setdefault(name, value)
            full_env.pop("DISPLAY", None)
            full_env.pop("WAYLAND_DISPLAY", None)
        if env:
            full_env.update(env)
        # Output goes to files, not pipes: a server the program leaves running (Wine's
        # starts on the first run and lingers) would hold a pipe open after the exit.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(command, cwd=cwd, input=stdin, stdout=out, stderr=err,
                                  env=full_env, timeout=timeout)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if self.host == "wine":
            stderr = strip_wine_noise(stderr)
        return done.returncode, stdout, stderr


def parse_args(argv=None, extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    # A native build to compare with, for tests that check both hosts write the same bytes.
    parser.add_argument("--reference", default="")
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

    def same_tree(self, what, expected, actual):
        """Compares two results of tree_of: the same paths, directories and file bytes."""
        for relative in sorted(set(expected) | set(actual)):
            if relative not in actual:
                self.failures.append("%s%s is missing" % (what, relative))
            elif relative not in expected:
                self.failures.append("%s%s should not exist" % (what, relative))
            elif (expected[relative] is None) != (actual[relative] is None):
                self.failures.append("%s%s is a directory in one tree only" % (what, relative))
            elif expected[relative] is not None:
                self.equal(what + "file " + relative, expected[relative], actual[relative])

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


def tree_of(root):
    """Every file and directory under root, by relative path: bytes, or None for a directory."""
    tree = {}
    for top, dirs, names in os.walk(root):
        for name in dirs:
            tree[os.path.relpath(os.path.join(top, name), root)] = None
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root)] = f.read()
    return tree


def copy_tree(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target, dirs_exist_ok=True, symlinks=True)
