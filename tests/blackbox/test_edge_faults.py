#!/usr/bin/env python3
"""Where a fault is one and where it is none, at the edges of the rules:

- an empty srch reads no capture file, so a capture file on a drive out of reach stops
  nothing;
- the configuration's second place, beside the program, on a drive out of reach is named
  by the drive message (Wine, where the program's own path has a drive);
- a script written in place over an older, longer one is cut to the new length;
- only a temporary script refused for want of rights or because its name is held
  (EACCES, EPERM, EEXIST) sends the script in place; any other failure to make it (ENOSPC,
  EIO, a name too long) fails the run with the script as it was (POSIX, with strace);
- COM0 and LPT0 are names Windows holds: setup makes them (Wine).
"""

import os
import shutil
import subprocess

import configs
from configs import config, key_lines, script_fault
from setupkit import BIF, INI, dos, harness

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases",
                    "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
SCRIPT = os.path.join("SCR", "harvex.scr")
TEMP = "HRVXSCR.$$$"


def missing_drive(program, root):
    """A drive setting that names a folder that is not there."""
    return program.folder(os.path.join(root, "not-there"))


def check_empty_srch(program, check):
    with harness.temp_dir() as work:
        harness.write(work, "harvex.ini", config(key_lines(srch="", capfile="Q:\\CAPTURE.CAP")))
        os.makedirs(os.path.join(work, "SCR"))
        status, _, err = program.run([], work, env={"HARVEX_DRIVE_Q": missing_drive(program, work)})
        check.true("empty srch: status %d, expected 0" % status, status == 0)
        check.equal("empty srch: stderr", b"", err)
        check.true("empty srch: a script", os.path.isfile(harness.host_path(work, SCRIPT)))


def check_second_place_drive(program, check):
    with harness.temp_dir() as root:
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(program.program, os.path.join(bin_dir, "harvex.exe"))
        os.makedirs(os.path.join(root, "work"))
        value = missing_drive(program, root)
        status, _, err = program.run([], os.path.join(root, "work"),
                                     program=os.path.join(bin_dir, "harvex.exe"),
                                     env={"HARVEX_DRIVE_Z": value})
        check.true("second place: status %d, expected 1" % status, status == 1)
        check.equal("second place: stderr", (
            "HARVEX_DRIVE_Z names %s,\nwhich is not a folder.\nSet HARVEX_DRIVE_Z to the folder "
            "that holds drive Z: and try again.\n" % value).encode() + harness.HINT + b"\n", err)


def check_in_place_cut(program, check):
    """An old script three times the new one's length leaves nothing of its tail."""
    with harness.temp_dir() as work:
        harness.copy_tree(os.path.join(CASE, "in"), work)
        harness.write(work, SCRIPT, configs.OLD_SCRIPT * (3 * len(FULL) // len(
            configs.OLD_SCRIPT)))
        os.makedirs(os.path.join(work, "SCR", TEMP))
        status, _, err = program.run([], work)
        check.true("in place over a longer script: status %d" % status, status == 0)
        check.equal("in place over a longer script: stderr", b"", err)
        check.file(work, SCRIPT, FULL)


def check_temporary_refusals(program, check, left_out):
    """Every create of the temporary script fails with the error; the run either writes
    the script in place or stops with the script as it was."""
    strace = shutil.which("strace")
    if strace is None or subprocess.run([strace, "-qq", "-o", os.devnull, "true"],
                                        capture_output=True).returncode != 0:
        left_out.append("strace cannot trace here")
        return
    old = harness.read(os.path.join(CASE, "in"), SCRIPT)
    # Each row: the error, and the fault named (None: the script is written in place).
    rows = [("EACCES", None), ("EPERM", None), ("EEXIST", None),
            ("ENOSPC", "incomplete"), ("EIO", "incomplete"), ("ENAMETOOLONG", "no folder")]
    for error, fault in rows:
        what = "the temporary script refused with " + error
        with harness.temp_dir() as work:
            harness.copy_tree(os.path.join(CASE, "in"), work)
            # As the program names it, relative to the script's folder, which it holds
            # open: the file is not there for strace to resolve.
            temp = TEMP
            env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                       + ":detect_leaks=0")
            done = subprocess.run(
                [strace, "-f", "-qq", "-o", os.devnull, "-P", temp, "-e", "trace=openat",
                 "-e", "inject=openat:error=" + error, program.program], cwd=work,
                capture_output=True, env=env, timeout=60)
            if fault is None:
                check.true("%s: status %d, expected 0" % (what, done.returncode),
                           done.returncode == 0)
                check.equal(what + ": stderr", b"", done.stderr)
                check.file(work, SCRIPT, FULL)
            else:
                check.true("%s: status %d, expected 1" % (what, done.returncode),
                           done.returncode == 1)
                check.equal(what + ": stderr", script_fault(fault, "SCR\\harvex.scr"),
                            done.stderr)
                check.file(work, SCRIPT, old)


def check_com0_lpt0(program, check):
    for name in ("COM0", "LPT0.ini"):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            status, _, err = program.run(["/s", "TEST.BIF", name], work, stdin=b"n")
            check.true("%s: status %d, expected 0" % (name, status), status == 0)
            check.equal(name + ": stderr", b"", err)
            check.true(name + ": made", os.path.isfile(os.path.join(work, name)))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    left_out = []
    check_empty_srch(program, check)
    check_in_place_cut(program, check)
    if program.host == "wine":
        check_second_place_drive(program, check)
        check_com0_lpt0(program, check)
    elif program.host == "dos":
        left_out.append("strace cannot see a DOS program's calls inside DOSBox")
    else:
        check_temporary_refusals(program, check, left_out)
    if left_out and not check.failures:
        harness.skip("; ".join(left_out))
    check.finish()


if __name__ == "__main__":
    main()
