#!/usr/bin/env python3
"""HARVEX.EXE in a second DOS: DOSBox-X compiled to WebAssembly and run by Node.js (the
npm package emulators, at the version that second_dos/package-lock.json pins), beside
the DOSBox that the other DOS tests use, so that what only one of them lets through
shows:

- the README's demo on the example tree as drive C: setup with the key y on redirected
  input, then run mode, each with errorlevel 0; the tree, standard output and standard
  error as the native build leaves and writes them (harvex.ini and the script among
  them);
- every case under tests/cases that applies to DOS: its errorlevel, output and files as
  the case expects them, and as the native build leaves them;
- the faults of a FAT floppy disk of test_dos_disk_faults.py, where DOSBox-X cuts a
  file: the script written in place over a longer one is the new script alone, and
  setup's lines that did not fit are taken out of POSTMAIL.BAT again;
- NUL as standard input, read as a stream that ends at once, as natively no input;
- the script folder on a write-protected floppy (imgmount -ro): the message of a script
  that cannot be written, no "Abort, Retry, Fail?";
- Ctrl-Break (Ctrl with Pause) and Ctrl-C typed at the console at setup's question, its
  path prompt and help's More prompt: ^C and a line end on the screen (read back from
  B800h by screen_dump.asm) after the text the native build writes, errorlevel 1, the
  vectors put back, and the files as natively; and Ctrl-Break pressed while run mode
  reads a large capture file, which ends the run as a break once its script is whole.

Each run is a session of its own (second_dos.mjs): its drives are given to the emulator
as files, the tests' DOS runner puts files on handles 0, 1 and 2 and writes down the
errorlevel, and the files come back once the batch file has ended; a session that the
emulator itself ends with a fault is made again in a new one (the faults are listed).
The package is installed by npm ci into a temporary folder of the test's own. Runs only
with the launcher dosbox and HARVEX.EXE; skipped where node or npm is missing or the
package cannot be installed.
"""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import time

import configs
import doskit
import setupkit
import test_dos_console as console
import test_dos_disk_faults as disk_faults
from setupkit import harness

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "second_dos")
SCRIPT = os.path.join(HERE, "second_dos.mjs")
CASES = os.path.join(HERE, "..", "cases")
EXAMPLES = os.path.join(HERE, "..", "..", "examples")

# The line that the session's batch file echoes last; the script waits for it.
MARKER = "HARVEX-SECOND-DOS-END"
# second_dos.mjs's status for a fault of the emulator's own. DOSBox-X in WebAssembly
# fails now and then as a program ends (a call through a null function in
# DOS_CloseFile, called by DOS_Terminate), in one session in twenty or so, whichever
# program runs (the tests' stand-in as much as HARVEX.EXE) and however its handles were
# given (the DOS runner's or the shell's own < and >). A session changes nothing outside
# itself, so the run is made again in a new one; a program that makes the emulator fail
# every time fails the test.
EMULATOR_FAULT = 4
TRIES = 8

# The file that stands in an empty folder until the batch file deletes it.
KEEP = "KEEP.$$$"

# DOSBox-X without its BIOS logo's pause, splash or sound, and the same fixed pace as the
# harness gives DOSBox. Its start banner stays: without it the shell clears the screen
# instead, and that write, at the shell's start, ends the emulator (WebAssembly's
# "unreachable") in one session in forty or so, and in one in five on a busy machine.
# A 386DX-33's pace, in cycles a millisecond.
PACE_386 = 7800
CONF = """[dosbox]
memsize=4
fastbioslogo=true
startbanner=true
disable graphical splash=true
quit warning=false
[cpu]
cycles=fixed 200000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[serial]
serial1=disabled
serial2=disabled
"""


def install(folder):
    """The package installed by npm ci into folder; skips where that cannot be done."""
    for tool in ("node", "npm", "nasm"):
        if not shutil.which(tool):
            harness.skip("needs %s" % tool)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(PACKAGE, name), folder)
    try:
        done = subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund",
                               "--loglevel=error", "--fetch-retries=1"], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        harness.skip("npm ci of the emulator package took over 120 s")
    if done.returncode != 0:
        said = done.stderr.decode(errors="replace").splitlines()[:4]
        harness.skip("npm ci of the emulator package failed:\n" + "\n".join(
            line[:79] for line in said))
    main = os.path.join(folder, "node_modules", "emulators", "dist", "emulators.js")
    if not os.path.isfile(main):
        harness.skip("npm ci installed no emulators package")


def version_of(folder):
    with open(os.path.join(folder, "node_modules", "emulators", "package.json")) as f:
        return next(line.split('"')[3] for line in f if '"version"' in line)


def keep_empty_folders(root, letter):
    """The emulator is given files only: each empty folder under root gets a file that
    the batch file deletes before the run. Returns the DOS names of those files."""
    names = []
    for top, dirs, files in os.walk(root):
        if dirs or files:
            continue
        parts = [] if top == root else os.path.relpath(top, root).split(os.sep)
        name = "\\".join([letter + ":"] + parts + [KEEP])
        harness.dos_word(name)
        harness.write(top, KEEP, b"")
        names.append(name)
    return names


class SecondDos:
    """Runs HARVEX.EXE in DOSBox-X, as harness.Program runs it in DOSBox: every
    HARVEX_DRIVE_<X> folder is drive X, cwd is reached through one of them or is a drive
    of its own, the other variables are set in DOS. The folders are given to the emulator
    and what it leaves in them comes back over them."""

    def __init__(self, program, modules):
        self.program = program
        self.modules = modules
        self.raw_output = (b"", b"")
        self.seconds = []
        self.faults = []   # the emulator's own faults, each followed by a new session

    def run(self, args, cwd, stdin=b"", env=None, keys=None, device=None, cycles=None):
        """A run; with keys (second_dos.mjs's steps), a run at the console: the runner
        given the console as handles 0, 1 and 2, and the keys typed there. Gives the
        errorlevel, standard output and standard error, or at the console the errorlevel,
        the screen once harvex has ended (screen_dump.asm's picture, from a screen cleared
        before it began) and what the emulator's console showed. With device, handle 0 is
        that device in place of stdin. With cycles, the emulator runs at that fixed pace
        (cycles a millisecond) in place of the usual one."""
        plan = harness.DosPlan(env or {})
        start = plan.place(cwd)
        folders = dict(plan.drives)
        with tempfile.TemporaryDirectory(prefix="harvex-second-dos-") as scratch:
            tools = plan.mount_new(os.path.join(scratch, "tree", "TOOLS"))
            tools_dir = plan.drives[tools[0]]
            os.makedirs(tools_dir)
            harness.write(tools_dir, "I", stdin)
            shutil.copy(harness.dos_runner(), os.path.join(tools_dir, "RUN.COM"))
            shutil.copy(self.program, os.path.join(tools_dir, "HARVEX.EXE"))
            if keys is not None:
                subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(tools_dir, "SCREEN.COM"),
                                os.path.join(HERE, "screen_dump.asm")], check=True)
            names = [tools + "\\" + name for name in ("RUN.COM", "I", "O", "E", "S",
                                                      "HARVEX.EXE")]
            if keys is not None:
                names[1:4] = ["CON"] * 3
            if device is not None:
                names[1] = device  # handle 0 a device: NUL, AUX
            line = " ".join(names + [harness.dos_word(arg) for arg in args])
            if len(line) - len(names[0]) > 126:
                raise ValueError("the command line is too long for DOS: " + line)
            mounts, kept, images = [], [], []
            for letter, root in sorted(folders.items()):
                if not os.path.isdir(root):
                    # A FAT image (*.img), given beside the tools and mounted as a floppy;
                    # one without write permission as a write-protected floppy.
                    shutil.copy(root, os.path.join(tools_dir, letter + ".IMG"))
                    images.append("imgmount %s %s\\%s.IMG -t floppy%s" % (
                        letter.lower(), tools, letter,
                        "" if os.stat(root).st_mode & stat.S_IWUSR else " -ro"))
                    continue
                copy = os.path.join(scratch, "tree", letter)
                shutil.copytree(root, copy, symlinks=True)
                mounts.append("mount %s %s" % (letter.lower(), letter))
                kept += ["del " + name for name in keep_empty_folders(copy, letter)]
            mounts.append("mount %s TOOLS" % tools[0].lower())
            mounts += images
            drive, folder = start.split(":", 1)
            # The program's output shows on the emulator's console too, with no line end
            # after its last line: the marker stands on a line of its own after an empty
            # one. The emulator's files are read once "exit" has ended DOS.
            autoexec = (["@echo off"] + mounts + kept
                        + ["set %s=%s" % variable for variable in plan.variables]
                        + ["%s:" % drive, "cd " + (folder or "\\")]
                        + (["cls", line, tools + "\\SCREEN.COM " + tools + "\\FINAL.TXT"]
                           if keys is not None else [line])
                        + ["echo.", "echo " + MARKER, "exit"])
            conf = CONF if cycles is None else CONF.replace(
                "cycles=fixed 200000", "cycles=fixed %d" % cycles)
            harness.write(os.path.join(scratch, "tree"), ".jsdos/dosbox.conf",
                          conf + "[autoexec]\n" + "\n".join(autoexec) + "\n")
            back = os.path.join(scratch, "back")
            for _ in range(TRIES):
                shutil.rmtree(back, ignore_errors=True)
                began = time.monotonic()
                done = subprocess.run(["node", SCRIPT, self.modules,
                                       os.path.join(scratch, "tree"), back, MARKER, "60"]
                                      + ([json.dumps(keys)] if keys is not None else []),
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=90)
                self.seconds.append(time.monotonic() - began)
                if done.returncode != EMULATOR_FAULT:
                    break
                self.faults.append(done.stderr.decode(errors="replace").splitlines()[0])
            status_file = os.path.join(back, "TOOLS", "S")
            status = harness.read(back, "TOOLS/S") if os.path.exists(status_file) else b""
            if done.returncode != 0 or not status.rstrip(b"\r\n").isdigit():
                said = (done.stderr + done.stdout).decode(errors="replace")
                raise RuntimeError("the second DOS's run of %s gave no errorlevel (%r); "
                                   "node said:\n%s" % (line, status, said))
            for letter, root in folders.items():
                if not os.path.isdir(root):
                    shutil.copy(os.path.join(back, "TOOLS", letter + ".IMG"), root)
                    continue
                for name in os.listdir(root):
                    path = os.path.join(root, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)
                harness.copy_tree(os.path.join(back, letter), root)
            if keys is not None:
                final = os.path.join(back, "TOOLS", "FINAL.TXT")
                return (int(status), console.read_picture(final) if os.path.exists(final)
                        else None, done.stdout)
            self.raw_output = (harness.read(back, "TOOLS/O"), harness.read(back, "TOOLS/E"))
        out, err = (data.replace(b"\r\n", b"\n") for data in self.raw_output)
        return int(status), out, err


def check_line_ends(check, what, program):
    for data in program.raw_output:
        check.true(what + ": a line end without CR", b"\n" not in data.replace(b"\r\n", b""))


def check_demo(check, dos, reference):
    """The README's demo: the example tree as drive C, setup in C:\\ICOM with the key y,
    then run mode there. Natively the same steps, as the README's first command takes
    them (the BIF's name in lower case, found in the BIF folder)."""
    steps = ((["/S", "EXAMPLE.BIF"], ["/s", "example.bif"], b"y"), ([], [], b""))
    results = []
    for runner in (dos, reference):
        with harness.temp_dir() as root:
            harness.copy_tree(EXAMPLES, root)
            env = {"HARVEX_DRIVE_C": root}
            ran = []
            for dos_args, native_args, key in steps:
                args = dos_args if runner is dos else native_args
                ran.append(runner.run(args, os.path.join(root, "ICOM"), stdin=key, env=env))
                if runner is dos:
                    check_line_ends(check, "the demo: " + " ".join(args), dos)
            results.append((ran, harness.tree_of(root)))
    (ran, tree), (n_ran, n_tree) = results
    for what, (status, out, err), (n_status, n_out, n_err) in zip(("setup", "run mode"),
                                                                 ran, n_ran):
        what = "the demo's " + what
        check.true("%s: errorlevel %d, natively %d" % (what, status, n_status),
                   status == n_status == 0)
        # A key echoed as it came (a CR) before a line end is one CR LF in DOS.
        check.equal(what + ": stdout", n_out.replace(b"\r\n", b"\n"), out)
        check.equal(what + ": stderr", n_err.replace(b"\r\n", b"\n"), err)
    for name in ("ICOM/HARVEX.INI", "ICOM/SCR/HARVEX.SCR"):
        check.true("the demo wrote no " + name, name in {k.upper() for k in tree})
    check.same_tree("the demo: ", n_tree, tree)


def check_cases(check, dos, reference, left_out):
    """Each case as run_case.py runs it: the errorlevel, output and files that the case
    expects, and the native build's run of it alike."""
    for name in sorted(os.listdir(CASES)):
        case = os.path.join(CASES, name)
        if not os.path.isdir(case):
            continue
        hosts = os.path.join(case, "hosts")
        if os.path.exists(hosts) and "dos" not in harness.lines_of(hosts):
            left_out.append(name)
            continue
        args = harness.lines_of(os.path.join(case, "args")) if os.path.exists(
            os.path.join(case, "args")) else []
        stdin = harness.read(case, "stdin") if os.path.exists(
            os.path.join(case, "stdin")) else b""
        expect = os.path.join(case, "expect")
        results = []
        for runner in (dos, reference):
            with harness.temp_dir() as work:
                harness.copy_tree(os.path.join(case, "in"), work)
                got = runner.run(args, work, stdin=stdin)
                if runner is dos:
                    what = "case %s" % name
                    check_line_ends(check, what, dos)
                    harness.check_case_expects(check, what, expect, work, got)
                results.append((got, harness.tree_of(work)))
        ((status, out, err), tree), ((n_status, n_out, n_err), n_tree) = results
        what = "case %s against the native build" % name
        check.true("%s: errorlevel %d, natively %d" % (what, status, n_status),
                   status == n_status)
        check.equal(what + ": stdout", n_out, out)
        check.equal(what + ": stderr", n_err, err)
        check.same_tree(what + ": ", n_tree, tree)


# The package's codes of the keys that the console cases press.
KEY_CTRL, KEY_PAUSE, KEY_C, KEY_Y = 341, 284, 67, 89


def with_ctrl(key):
    """Ctrl held while the key goes down and up, a moment between each, as a hand does."""
    return [[1500, KEY_CTRL, 1], [200, key, 1], [100, key, 0], [200, KEY_CTRL, 0]]


def alone(key):
    return [[1500, key, 1], [100, key, 0]]


# Ctrl-Break (Ctrl with Pause) and Ctrl-C at each prompt, as test_dos_console.py types
# Ctrl-C at DOSBox's console; here DOSBox-X's BIOS makes a break of Ctrl-Break (it calls
# int 1Bh and puts the key 0 in the buffer), which DOSBox's does not.
BREAKS = []
for break_name, break_keys in (("Ctrl-Break", with_ctrl(KEY_PAUSE)),
                               ("Ctrl-C", with_ctrl(KEY_C))):
    BREAKS += [
        (console.Case("setup, %s at the question" % break_name, console.SETUP, [], b"n",
                      [console.interrupted(console.QUESTION)], level=1), [break_keys]),
        (console.Case("setup, %s at the path prompt" % break_name, console.SETUP, [], b"y",
                      [console.answer(console.QUESTION, b"y"),
                       console.interrupted(console.PATH_PROMPT)], level=1,
                      postmail_in_bat=True), [alone(KEY_Y), break_keys]),
        (console.Case("help, %s at the More prompt" % break_name, console.HELP, [], b"n",
                      [console.interrupted(console.MORE)], level=1), [break_keys]),
    ]


def check_breaks(check, dos, reference):
    """A break typed at the console at each prompt: the screen as the native build's text
    draws it up to the prompt, then ^C and a line end and nothing more; errorlevel 1 (the
    runner's, given the console as its handles, which also checks that int 1Bh, 23h and
    24h were put back); the configuration that setup wrote before its question, and
    POSTMAIL.BAT untouched. The keys of each prompt go once the emulator's console has
    shown the last line before it (a prompt shows there only with its line's end)."""
    for case, keys in BREAKS:
        output, native_tree = console.native(reference, case)
        steps, start = [], 0
        for (_, prompt, _), prompt_keys in zip(case.answers, keys):
            at = output.index(prompt, start)
            lines = [line for line in output[:at].split(b"\r\n")[:-1] if line.strip()]
            steps.append([lines[-1].decode("latin-1").strip(), prompt_keys])
            start = at + len(prompt)
        with harness.temp_dir() as root:
            c = console.example_tree(root, case.postmail_in_bat)
            try:
                status, final, said = dos.run(case.args, os.path.join(c, "ICOM"),
                                              env={"HARVEX_DRIVE_C": c}, keys=steps)
            except RuntimeError as e:
                check.failures.append("%s: %s" % (case.name, e))
                continue
            tree = harness.tree_of(c)
        check.true("%s: errorlevel %d, expected %d" % (case.name, status, case.level),
                   status == case.level)
        if final is None:
            check.failures.append("%s: no picture of the screen; the console showed:\n%s"
                                  % (case.name, said.decode(errors="replace")[-400:]))
        else:
            console.check_screen(check, case.name + ", at the end", console.screen_of(
                console.console_view(output, case.answers)), final)
        check.same_tree(case.name + ": ", native_tree, tree)


def check_break_during_run(check, dos, reference):
    """Ctrl-Break pressed while run mode reads a capture file of 16 MB (a moment after the
    banner shows): no key read takes it, so the run does its work, the script whole, and
    then ends as a break: ^C and a line end after its text, errorlevel 1. The emulator runs
    at a 386DX-33's pace (7,800 cycles a millisecond), where that scan takes more than a
    second; at the usual pace it is over before the keys are typed."""
    what = "Ctrl-Break during a run"
    results = []
    for runner in (dos, reference):
        with harness.temp_dir() as work:
            harness.copy_tree(os.path.join(CASES, "run-full-script", "in"), work)
            capture = harness.read(work, "CAP/BBS1.CAP")
            filler = b"Msg #1234 From: SYSOP  To: ALL  Re: the board's weekly news\r\n"
            harness.write(work, "CAP/BBS1.CAP", filler * ((16 << 20) // len(filler)) + capture)
            keys = [[200, KEY_CTRL, 1], [100, KEY_PAUSE, 1], [50, KEY_PAUSE, 0],
                    [100, KEY_CTRL, 0]]
            got = (dos.run([], work, keys=[["Free software", keys]], cycles=PACE_386)
                   if runner is dos else runner.run([], work))
            os.remove(os.path.join(work, "CAP", "BBS1.CAP"))
            results.append((got, harness.tree_of(work)))
    ((status, final, _), tree), ((_, n_out, n_err), n_tree) = results
    check.true("%s: errorlevel %d, expected 1" % (what, status), status == 1)
    output = (n_out + n_err).replace(b"\n", b"\r\n")
    if final is None:
        check.failures.append(what + ": no picture of the screen")
    else:
        console.check_screen(check, what + ", at the end",
                             console.screen_of([output, console.BREAK_SHOWN]), final)
    check.same_tree(what + ": ", n_tree, tree)


def check_write_protected(check, dos):
    """The script folder on a write-protected floppy (imgmount -ro): DOS fails the write
    (error 19) and Harvex says it cannot write the script, with no "Abort, Retry, Fail?"
    asked (DOSBox-X raises no critical error there: its DOS fails the call itself), the
    old script kept."""
    what = "a write-protected floppy"
    with harness.temp_dir() as root:
        image = doskit.FatImage(os.path.join(root, "DISK.img"))
        image.put("HARVEX.SCR", disk_faults.OLD_SCRIPT)
        image.save()
        os.chmod(image.path, 0o444)
        work = os.path.join(root, "T")
        harness.copy_tree(os.path.join(CASES, "run-full-script", "in"), work)
        harness.write(work, "harvex.ini", harness.read(work, "harvex.ini").replace(
            b'scrdir="SCR"', b'scrdir="A:"'))
        status, _, err = dos.run([], work, env={"HARVEX_DRIVE_A": image.path})
        image.load()
        script = image.read("HARVEX.SCR")
    check.true("%s: status %d, expected 1" % (what, status), status == 1)
    check.equal(what + ": stderr", configs.script_fault("not permitted", "A:\\harvex.scr"),
                err)
    check.true(what + ": DOS asked Abort, Retry, Fail", b"Abort" not in b"".join(
        dos.raw_output))
    check.true(what + ": the old script changed", script == disk_faults.OLD_SCRIPT)


def check_device_input(check, dos, reference):
    """NUL as standard input, a device that is not the console: read as a stream, whose end
    comes at once (DOSBox-X's NUL gives it, DOSBox's reads as zeros), never through the
    console's key reads. The same as the native build given no input."""
    results = []
    for runner in (dos, reference):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", setupkit.dos(setupkit.INI))
            harness.write(work, "TEST.BIF", setupkit.dos(setupkit.BIF))
            got = (runner.run(["/s", "TEST.BIF"], work, device="NUL") if runner is dos
                   else runner.run(["/s", "TEST.BIF"], work, stdin=b""))
            results.append((got, harness.tree_of(work)))
    ((status, out, err), tree), ((n_status, n_out, n_err), n_tree) = results
    what = "setup with NUL as standard input"
    check.true("%s: errorlevel %d, natively %d" % (what, status, n_status), status == n_status)
    check.equal(what + ": stdout", n_out, out)
    check.equal(what + ": stderr", n_err, err)
    check.same_tree(what + ": ", n_tree, tree)


def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="harvex-second-dos-npm-") as modules:
        install(modules)
        installed = time.monotonic() - began
        dos = SecondDos(program.program, modules)
        reference = doskit.native_reference(args, dos)
        check = harness.Checker()
        left_out = []
        check_breaks(check, dos, reference)
        check_break_during_run(check, dos, reference)
        disk_faults.check_disk_faults(check, dos, cuts=True)
        check_device_input(check, dos, reference)
        check_write_protected(check, dos)
        check_demo(check, dos, reference)
        check_cases(check, dos, reference, left_out)
        print("DOSBox-X from emulators %s: npm ci %.1f s, %d sessions of %.1f s at most, "
              "%.1f s in all" % (version_of(modules), installed, len(dos.seconds),
                                 max(dos.seconds), time.monotonic() - began))
        for fault in dos.faults:
            print(textwrap.fill(fault + "; the run made again in a new session", 79,
                                subsequent_indent="  "))
        if left_out:
            print("cases not for DOS: " + ", ".join(left_out))
    check.finish()


if __name__ == "__main__":
    main()
