"""Runs the built program in a fresh temporary directory and compares bytes.

Shared by run_case.py (one case directory) and the scripted tests in blackbox/.
The program under test is given as --program, and an optional --launcher (such as
"wine") is put before it, so the same cases run a native or a Windows build. The launcher
"dosbox" runs a DOS build (HARVEX.EXE) in a headless DOSBox of its own for each run.
"""

import argparse
import atexit
import os
import re
import shlex
import shutil
import signal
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
        # A DOS run's standard output and error as the program wrote them, CR LF and all.
        self.raw_output = (b"", b"")

    @property
    def host(self):
        """'wine' when a Windows build is run under Wine, 'dos' when a DOS build is run
        in DOSBox, else 'posix'."""
        if any("dosbox" in os.path.basename(part) for part in self.launcher):
            return "dos"
        return "wine" if any("wine" in part for part in self.launcher) else "posix"

    def folder(self, path):
        """A host folder as the program under test names it: under Wine the Z: drive
        reaches the host's root, so /a/b is Z:\\a\\b there. In DOS a drive letter is a
        drive that DOSBox mounts, so the folder stays the host's, for the launcher."""
        path = os.path.abspath(path)
        return "Z:" + path.replace("/", "\\") if self.host == "wine" else path

    def run(self, args, cwd, stdin=b"", program=None, env=None, timeout=60):
        """Runs the program with args in cwd; returns (status, stdout, stderr)."""
        if self.host == "dos":
            return self._run_dos(args, cwd, stdin, program, env, timeout)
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

    def _run_dos(self, args, cwd, stdin, program, env, timeout):
        """One run in a DOSBox of its own: every HARVEX_DRIVE_<X> folder mounted as drive
        X (a FAT image, *.img, as a disk of its own; a folder *.cdrom as a CD-ROM drive), cwd and the program's folder reached
        through them or mounted as drives of their own, the other variables set in DOS.
        The runner puts files on handles 0, 1 and 2 and writes down the errorlevel. Console
        lines end in CR LF in DOS; they come back with LF, as on the other hosts."""
        plan = DosPlan(env or {})
        start = plan.place(cwd)
        program = program or self.program
        if re.match(r"[A-Z]:\\", program):
            path = program  # a DOS path, such as Z:\COMMAND.COM
        else:
            program = os.path.abspath(program)
            path = plan.place(os.path.dirname(program)).rstrip("\\") + "\\" + (
                os.path.basename(program))
        with tempfile.TemporaryDirectory(prefix="harvex-dosbox-") as scratch:
            tools = plan.mount_new(scratch)
            names = dict((name, tools + "\\" + name) for name in "IOES")
            write(scratch, "I", stdin)
            shutil.copy(dos_runner(), os.path.join(scratch, "RUN.COM"))
            line = " ".join([tools + "\\RUN.COM", names["I"], names["O"], names["E"],
                             names["S"], path] + [dos_word(arg) for arg in args])
            # The runner's command tail: DOS holds 126 bytes of it.
            if len(line) - len(tools + "\\RUN.COM") > 126:
                raise ValueError("the command line is too long for DOS: " + line)
            drive, folder = start.split(":", 1)
            autoexec = plan.commands() + ["%s:" % drive, "cd " + (folder or "\\"), line,
                                          "exit"]
            conf = os.path.join(scratch, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(DOSBOX_CONF + "[autoexec]\n" + "\n".join(autoexec) + "\n")
            home = os.path.join(scratch, "home")
            os.makedirs(home)
            dosbox_env = dict(os.environ, HOME=home, **DOSBOX_ENV)
            with open(os.path.join(scratch, "dosbox.log"), "wb") as log:
                # DOSBox ignores SIGTERM: one that does not end is killed outright.
                shell = subprocess.Popen(self.launcher + ["-conf", conf, "-exit"],
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, env=dosbox_env,
                                         start_new_session=True)
                try:
                    shell.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(shell.pid, signal.SIGKILL)
                    shell.wait()
                    raise
            status = read(scratch, "S") if os.path.exists(os.path.join(scratch, "S")) else b""
            if not re.fullmatch(rb"[0-9]+\r\n", status):
                raise RuntimeError("the DOS run of %s gave no errorlevel (%r); DOSBox said:\n%s"
                                   % (line, status, read(scratch, "dosbox.log").decode(
                                       errors="replace")))
            self.raw_output = (read(scratch, "O"), read(scratch, "E"))
        out, err = (data.replace(b"\r\n", b"\n") for data in self.raw_output)
        return int(status), out, err


# DOSBox without a display, sound, joystick or serial ports. The emulated processor runs a
# fixed number of cycles a millisecond, faster than any PC that DOS ran on: with "max",
# DOSBox begins slow and speeds up over the first second of a run, which would slow down
# every run by what the program computes at first.
DOSBOX_CONF = """[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=4
[cpu]
cycles=fixed 200000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
"""

# SDL without a screen or a sound card.
DOSBOX_ENV = {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}

_DOS_NAME = re.compile(r"[A-Z0-9_$~!#%&'(){}@^`-]{1,8}(\.[A-Z0-9_$~!#%&'(){}@^`-]{1,3})?")


def dos_word(text):
    """An argument as DOSBox's shell passes it on unchanged: no blanks, no redirection,
    no batch variable."""
    if not text or re.search(r"[\s<>|%\"]", text) or not text.isascii():
        raise ValueError("no DOS command line holds the argument %r" % text)
    return text


class DosPlan:
    """The drives of one DOS run and the DOSBox commands that make them."""

    def __init__(self, env):
        self.drives = {}      # letter: host folder or FAT image
        self.variables = []   # (name, value) set in DOS
        for name, value in sorted(env.items()):
            match = re.fullmatch(r"HARVEX_DRIVE_([A-Z])", name)
            if not match:
                dos_word(value.replace(" ", "_"))
                self.variables.append((name, value))
            elif value and (os.path.isdir(value) or value.lower().endswith(".img")
                            and os.path.isfile(value)):
                if match.group(1) == "Z":
                    raise ValueError("drive Z: is DOSBox's own")
                self.drives[match.group(1)] = os.path.realpath(value)

    def mount_new(self, folder):
        """Mounts folder as a drive of its own; returns the letter and colon."""
        letter = next(l for l in "YXWVUTSRQPONMLKJIHGFED" if l not in self.drives)
        self.drives[letter] = os.path.realpath(folder)
        return letter + ":"

    def place(self, folder):
        """The DOS path of a host folder: under a drive when DOS can name every folder
        on the way by its host name (8.3), else the root of a drive of its own."""
        real = os.path.realpath(folder)
        for letter, root in sorted(self.drives.items()):
            if os.path.isdir(root) and (real == root or real.startswith(root + os.sep)):
                parts = [] if real == root else os.path.relpath(real, root).split(os.sep)
                if all(_DOS_NAME.fullmatch(part.upper()) for part in parts):
                    return letter + ":\\" + "\\".join(parts)
        return self.mount_new(real) + "\\"

    def commands(self):
        lines = []
        for letter, root in sorted(self.drives.items()):
            if os.path.isdir(root) and root.endswith(".cdrom"):
                # A folder named *.cdrom is a CD-ROM drive, which DOS cannot write.
                lines.append('mount %s "%s" -t cdrom' % (letter.lower(), root))
            elif os.path.isdir(root):
                lines.append('mount %s "%s"' % (letter.lower(), root))
            else:
                lines.append('imgmount %s "%s" -t floppy' % (letter.lower(), root))
        lines += ["set %s=%s" % variable for variable in self.variables]
        return lines


_DOS_RUNNER = []


def dos_runner():
    """RUN.COM, built with nasm once for this test process."""
    if not _DOS_RUNNER:
        folder = tempfile.mkdtemp(prefix="harvex-dosrun-")
        atexit.register(shutil.rmtree, folder, True)
        out = os.path.join(folder, "RUN.COM")
        subprocess.run(["nasm", "-f", "bin", "-o", out,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "dos_runner.asm")], check=True)
        _DOS_RUNNER.append(out)
    return _DOS_RUNNER[0]


def parse_args(argv=None, extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    # A native build to compare with, for tests that check both hosts write the same bytes.
    parser.add_argument("--reference", default="")
    if extra:
        extra(parser)
    args = parser.parse_args(argv)
    program = Program(args.program, args.launcher)
    if program.host == "dos":
        global DOS_NAMES
        DOS_NAMES = True
    return args, program


# In a DOS run, DOS names every file in capitals: a file that the tests look for by a
# name (read, Checker.file and Checker.absent) is found in any letter case, and two trees
# are compared with their names in capitals.
DOS_NAMES = False


def host_path(root, relative):
    """The path of relative under root; in a DOS run, matched in any letter case where the
    name as written is not there."""
    path = os.path.join(root, relative)
    if not DOS_NAMES or os.path.lexists(path):
        return path
    for part in os.path.normpath(relative).split(os.sep):
        names = os.listdir(root) if os.path.isdir(root) else []
        root = os.path.join(root, next((n for n in sorted(names) if n.upper() == part.upper()),
                                       part))
    return root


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
        path = host_path(root, relative)
        if not os.path.isfile(path):
            self.failures.append("file %s is missing" % relative)
            return
        with open(path, "rb") as f:
            self.equal("file " + relative, expected, f.read())

    def absent(self, root, relative):
        if os.path.lexists(host_path(root, relative)):
            self.failures.append("file %s should not exist" % relative)

    def same_tree(self, what, expected, actual):
        """Compares two results of tree_of: the same paths, directories and file bytes."""
        if DOS_NAMES:
            expected, actual = ({k.upper(): v for k, v in t.items()} for t in (expected, actual))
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
    """Writes a file; in a DOS run, over one whose name differs only in letter case, as DOS
    has one file of a name."""
    path = host_path(root, relative)
    os.makedirs(os.path.dirname(path) or root, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def names(folder):
    """The names in a folder, in byte order; in a DOS run in capitals, as DOS names them."""
    return as_named(os.listdir(folder))


def as_named(names_given):
    """Names as names() gives them, to compare with what it gives."""
    return sorted(name.upper() if DOS_NAMES else name for name in names_given)


def read(root, relative):
    with open(host_path(root, relative), "rb") as f:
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


def lines_of(path):
    """The lines of a case's list file (its arguments, its hosts, the files absent)."""
    with open(path, "rb") as f:
        return [line.decode() for line in f.read().split(b"\n") if line != b""]


def check_case_expects(check, what, expect, work, result):
    """A case's run, (status, stdout, stderr), and the tree it left in work, as the case's
    expect folder gives them: the status, each stream and file given there, and the files
    that must be absent. `what` names the run in the failures (may be empty)."""
    status, out, err = result
    prefix = what + ": " if what else ""
    if os.path.exists(os.path.join(expect, "status")):
        want = int(read(expect, "status").strip())
        check.true("%sexit status %d, expected %d" % (prefix, status, want), status == want)
    for stream, data in (("stdout", out), ("stderr", err)):
        if os.path.exists(os.path.join(expect, stream)):
            check.equal(prefix + stream, read(expect, stream), data)
    files = os.path.join(expect, "files")
    for top, _, names in os.walk(files):
        for name in names:
            relative = os.path.relpath(os.path.join(top, name), files)
            check.file(work, relative, read(files, relative))
    if os.path.exists(os.path.join(expect, "absent")):
        for relative in lines_of(os.path.join(expect, "absent")):
            check.absent(work, relative)
