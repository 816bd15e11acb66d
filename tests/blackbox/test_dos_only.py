#!/usr/bin/env python3
"""HARVEX.EXE in DOS, where no other host goes:

- a batch file runs harvex and goes by its errorlevel;
- setup's key from redirected input, and every console line ends in CR LF;
- a script folder on a write-protected disk (a folder on a read-only file system, as
  DOSBox 0.74 has it: it refuses to mount a read-only image) and on a full disk (a small
  FAT image that DOSBox mounts): no "Abort, Retry, Fail?", the message that names the
  fault, and the one-line script or the old script, as on the other hosts; setup's
  configuration in a write-protected folder, refused as natively;
- a capture file of 1 MB with the marker across a block's end, and a POSTMAIL.BAT of
  100 KB with and without a Ctrl-Z: the same bytes as the native build;
- a long configuration name cut to 8.3 by DOS (harvex-long.ini is HARVEX-L.INI), and
  setup asked for it again, which names the file as DOS spells it;
- device names: CON, NUL.INI and PRN refused as the configuration setup is to make, a
  capfile of CON or NUL that counts as missing (never read, which would wait at the
  keyboard), and NUL as standard input, which is read as a stream;
- a quoted word on the command line (harvex /i "harvex.ini") loses its quotes;
- the largest script that the configuration's lines allow, as the native build writes it;
- a drive that DOS does not have, named as such.

Runs only with the launcher dosbox and HARVEX.EXE; a stand-in program is skipped.
"""

import os
import re
import shutil
import struct
import subprocess

import configs
import doskit
from setupkit import BIF, INI, dos, harness

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
MARKER = b"New Bulletin(s): 10 2 7 4 1\r\n"


def same_as_native(check, what, program, reference, make, args=(), stdin=b"", cwd=""):
    """Runs in two fresh trees made alike, in DOS and natively: the same status, text and
    files."""
    results = []
    for runner in (program, reference):
        with harness.temp_dir() as work:
            make(work)
            got = runner.run(list(args), os.path.join(work, cwd), stdin=stdin,
                             env={"HARVEX_DRIVE_C": work})
            results.append((got, harness.tree_of(work)))
    (status, out, err), tree = results[0]
    (n_status, n_out, n_err), n_tree = results[1]
    check.true("%s: status %d, natively %d" % (what, status, n_status), status == n_status)
    # A key echoed as it came (a CR) before a line end is one CR LF in DOS, as it shows.
    check.equal(what + ": stdout", n_out.replace(b"\r\n", b"\n"), out)
    check.equal(what + ": stderr", n_err.replace(b"\r\n", b"\n"), err)
    check.same_tree(what + ": ", n_tree, tree)
    for data in program.raw_output:
        check.true(what + ": a line end without CR", b"\n" not in data.replace(b"\r\n", b""))


def check_batch_errorlevel(check, program):
    """harvex in a batch file, found by PATH, and the batch file's if errorlevel."""
    batch = dos(["@echo off", "harvex", "if errorlevel 1 goto failed", "echo ran>>C:\\LOG.TXT",
                 "goto end", ":failed", "echo failed>>C:\\LOG.TXT", ":end"])
    for what, config, logged in (("a run that works", True, b"ran\r\n"),
                                 ("no configuration", False, b"failed\r\n")):
        with harness.temp_dir() as root:
            harness.copy_tree(os.path.join(CASE, "in"), os.path.join(root, "ICOM"))
            if not config:
                os.remove(os.path.join(root, "ICOM", "harvex.ini"))
            os.makedirs(os.path.join(root, "BIN"))
            shutil.copy(program.program, os.path.join(root, "BIN", "HARVEX.EXE"))
            harness.write(root, "ICOM/MAIL.BAT", batch)
            program.run(["/C", "MAIL.BAT"], os.path.join(root, "ICOM"),
                        program="Z:\\COMMAND.COM",
                        env={"HARVEX_DRIVE_C": root, "PATH": "C:\\BIN;Z:\\"})
            check.equal(what + ": the batch file's log", logged,
                        harness.read(root, "LOG.TXT") if os.path.exists(
                            os.path.join(root, "LOG.TXT")) else b"")


def check_setup_keys(check, program, reference):
    for key in (b"y", b"Y", b"n", b"\r", b""):
        def make(work):
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            harness.write(work, "POSTMAIL.BAT", b"@echo off\r\ncd \\ICOM\r\n")
        same_as_native(check, "setup with the key %r" % key, program, reference, make,
                       ["/s", "TEST.BIF"], stdin=key)


def read_only_mount(folder):
    """Makes folder a read-only file system of its own; False where no mount is allowed."""
    done = subprocess.run(["mount", "--bind", folder, folder], capture_output=True)
    if done.returncode != 0:
        return False
    if subprocess.run(["mount", "-o", "remount,bind,ro", folder],
                      capture_output=True).returncode != 0:
        subprocess.run(["umount", folder])
        return False
    return True


def check_write_protected(check, program, reference, left_out):
    """A write-protected folder (a read-only file system): the script's, with an old script
    there, and the one that setup is to write the configuration in. The same message,
    status and files as the native build on the same kind of folder."""
    rows = (("a write-protected script folder", []),
            ("setup into a write-protected folder", ["/s", "TEST.BIF", "SCR\\HARVEX.INI"]))
    for what, args in rows:
        results = []
        for runner in (program, reference):
            with harness.temp_dir() as work:
                harness.copy_tree(os.path.join(CASE, "in"), work)
                harness.write(work, "icom.ini", dos(INI))
                harness.write(work, "TEST.BIF", dos(BIF))
                scr = os.path.join(work, "SCR")
                if not read_only_mount(scr):
                    left_out.append("a write-protected disk (no read-only mount here)")
                    return
                try:
                    got = runner.run(args, work, stdin=b"y")
                finally:
                    subprocess.run(["umount", scr])
                results.append((got, harness.tree_of(scr)))
        ((status, out, err), tree), ((n_status, n_out, n_err), n_tree) = results
        check.true("%s: status %d, natively %d" % (what, status, n_status),
                   status == n_status == 1)
        check.equal(what + ": stdout", n_out, out)
        check.equal(what + ": stderr", n_err, err)
        check.same_tree(what + ": ", n_tree, tree)
        check.true(what + ": DOS asked Abort, Retry, Fail", b"Abort" not in b"".join(
            program.raw_output))


def fat_image(path, kbytes=1440):
    """A fresh FAT floppy image; returns its cluster size."""
    subprocess.run(["mkfs.vfat", "-C", path, str(kbytes)], check=True, capture_output=True)
    with open(path, "rb") as f:
        boot = f.read(512)
    sector, per_cluster = struct.unpack_from("<HB", boot, 11)
    return sector * per_cluster


def free_bytes(program, env, cwd):
    """The free bytes of drive A: as DOS counts them (DOSBox lists none on an empty disk:
    the disk holds a file first)."""
    _, out, _ = program.run(["/C", "DIR", "A:\\"], cwd, program="Z:\\COMMAND.COM", env=env)
    return int(re.search(rb"([0-9,]+) Bytes free", out).group(1).replace(b",", b""))


def check_full_disk(check, program, left_out):
    """The script folder on a FAT disk with one cluster free: the one-line script takes it,
    the finished script finds no room; the message, "exit 0", no temporary file left."""
    if not shutil.which("mkfs.vfat"):
        left_out.append("a full disk (needs mkfs.vfat)")
        return
    with harness.temp_dir() as root:
        image = os.path.join(root, "DISK.IMG")
        cluster = fat_image(image)
        work = os.path.join(root, "T")
        os.makedirs(work)
        env = {"HARVEX_DRIVE_A": image, "HARVEX_DRIVE_T": work}
        harness.write(work, "MARK", b"m")
        program.run(["/C", "COPY", "T:\\MARK", "A:\\MARK"], work, program="Z:\\COMMAND.COM",
                    env=env)
        # DOSBox's COPY takes a cluster more than the file needs: two less leaves one.
        with open(os.path.join(work, "FILLER"), "wb") as f:
            f.write(b"f" * (free_bytes(program, env, work) - 2 * cluster))
        program.run(["/C", "COPY", "T:\\FILLER", "A:\\FILLER"], work,
                    program="Z:\\COMMAND.COM", env=env)
        check.true("the disk is full but for one cluster",
                   free_bytes(program, env, work) == cluster)
        os.remove(os.path.join(work, "FILLER"))
        harness.copy_tree(os.path.join(CASE, "in"), work)
        harness.write(work, "harvex.ini", harness.read(work, "harvex.ini").replace(
            b'scrdir="SCR"', b'scrdir="A:"'))
        status, out, err = program.run([], work, env=env)
        what = "a full disk"
        check.true("%s: status %d, expected 1" % (what, status), status == 1)
        check.equal(what + ": stdout", harness.BANNER, out)
        check.equal(what + ": stderr", configs.script_fault("incomplete", "A:\\harvex.scr"), err)
        check.true(what + ": DOS asked Abort, Retry, Fail", b"Abort" not in b"".join(
            program.raw_output))
        # What the disk holds, as DOS reads it.
        program.run(["/C", "COPY", "A:\\HARVEX.SCR", "T:\\LEFT.SCR"], work,
                    program="Z:\\COMMAND.COM", env=env)
        check.file(work, "LEFT.SCR", configs.EXIT_SCRIPT)
        with open(image, "rb") as f:
            check.true(what + ": a temporary script left", b"HRVXSCR $$$" not in f.read())


def check_large_inputs(check, program, reference):
    """A 1 MB capture file whose marker line runs across the end of a block, at each of
    the block sizes a host may take; POSTMAIL.BAT of 100 KB with and without a Ctrl-Z."""
    for block in (512, 4096, 16384, 32768, 65536):
        def make(work, block=block):
            harness.copy_tree(os.path.join(CASE, "in"), work)
            before = b"x" * 70 + b"\r\n"
            head = before * ((block - 10) // len(before))
            head += b"y" * (block - 10 - len(head) - 2) + b"\r\n"
            capture = head + MARKER + b"Main Board Command? \r\n"
            capture += (before * ((1 << 20) // len(before)))[:(1 << 20) - len(capture)]
            harness.write(work, "CAP/BBS1.CAP", capture)
        same_as_native(check, "a 1 MB capture file, the marker across %d" % block, program,
                       reference, make)
    for what, tail in (("without a Ctrl-Z", b""), ("with a Ctrl-Z", b"\x1a" + b"z" * 1000)):
        def make(work, tail=tail):
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            line = b"rem " + b"p" * 94 + b"\r\n"
            harness.write(work, "POSTMAIL.BAT", line * (100 * 1024 // len(line)) + tail)
        same_as_native(check, "a POSTMAIL.BAT of 100 KB " + what, program, reference, make,
                       ["/s", "TEST.BIF"], stdin=b"y")


def largest_script_case(work):
    """The run-full-script case with every line as long as a line may be: prompts of 89
    characters, include full of conference entries, the new-bulletin line full."""
    harness.copy_tree(os.path.join(CASE, "in"), work)
    config = harness.read(work, "harvex.ini")
    def value(key, text):
        return re.sub(rb'(?m)^%s=".*"' % key, b'%s="%s"' % (key, text), config)
    for key in (b"mnap", b"mnbp", b"scap", b"paup", b"morp", b"bltp", b"bmnp", b"mmnp"):
        config = value(key, (key + b"?") * (89 // (len(key) + 1)) + b"x" * (89 % (len(key) + 1)))
    entries = b" ".join(b"%d:%d" % (c, b) for c in range(1, 10) for b in range(1, 10))
    config = value(b"include", entries[:entries.rfind(b" ", 0, 80)])
    config = value(b"exclude", b"")
    harness.write(work, "harvex.ini", config)
    bulletins = b" ".join(b"%d" % n for n in range(1, 40))
    harness.write(work, "CAP/BBS1.CAP", b"New Bulletin(s): " + bulletins[:80] + b"\r\n")


def check_largest_script(check, program, reference):
    same_as_native(check, "the largest script", program, reference, largest_script_case)
    with harness.temp_dir() as work:
        largest_script_case(work)
        program.run([], work)
        size = len(harness.read(work, "SCR/harvex.scr"))
    check.true("the largest script is %d bytes, more than 40 KB" % size, size > 40 * 1024)
    print("the largest script: %d bytes" % size)


def check_drive_not_there(check, program):
    """A drive that DOS does not have is named, with no setting to mend."""
    with harness.temp_dir() as work:
        status, _, err = program.run(["/i", "Q:\\HARVEX.INI"], work)
    check.true("drive Q: status %d, expected 1" % status, status == 1)
    check.equal("drive Q: stderr", b"Q:\\HARVEX.INI is on drive Q:, which is not there or not "
                b"ready.\nPlease check drive Q: and try again.\n" + harness.HINT + b"\n", err)


def check_long_config_name(check, program):
    """DOS cuts a long name to 8.3: setup asked for harvex-long.ini writes HARVEX-L.INI, and
    run mode asked for it reads that file."""
    with harness.temp_dir() as root:
        # Drive C: holds C:\\ICOM\\SCR, the scrdir that setup copies from the INI.
        work, env = os.path.join(root, "ICOM"), {"HARVEX_DRIVE_C": root}
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        os.makedirs(os.path.join(work, "SCR"))
        status, _, err = program.run(["/s", "TEST.BIF", "harvex-long.ini"], work, stdin=b"n",
                                     env=env)
        check.true("setup of harvex-long.ini: status %d (%r)" % (status, err), status == 0)
        check.true("HARVEX-L.INI made: %s" % os.listdir(work),
                   os.path.isfile(os.path.join(work, "HARVEX-L.INI")))
        status, _, err = program.run(["/i", "harvex-long.ini"], work, env=env)
        check.true("run with harvex-long.ini: status %d (%r)" % (status, err), status == 0)


def check_long_name_taken(check, program):
    """Setup asked for harvex-long.ini once more: the name is taken by HARVEX-L.INI, and the
    message says how it is spelled there."""
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "HARVEX-L.INI", b"kept\r\n")
        status, _, err = program.run(["/s", "TEST.BIF", "harvex-long.ini"], work, stdin=b"n")
        check.true("setup of harvex-long.ini again: status %d" % status, status == 1)
        check.true("setup of harvex-long.ini again: %r" % err, b"harvex-long.ini is already "
                   b"there, spelled HARVEX-L.INI.\n" in err)
        check.file(work, "HARVEX-L.INI", b"kept\r\n")


def check_device_names(check, program, reference):
    """A device's name is no file: setup refuses it as the configuration (the line that
    names the cause), and a capture file of that name counts as missing, as natively a
    file of that name that is not there."""
    for name in ("CON", "NUL.INI", "PRN"):
        with harness.temp_dir() as work:
            harness.write(work, "icom.ini", dos(INI))
            harness.write(work, "TEST.BIF", dos(BIF))
            status, _, err = program.run(["/s", "TEST.BIF", name], work, stdin=b"n")
            left = sorted(os.listdir(work))
        what = "setup of the configuration %s" % name
        check.true("%s: status %d" % (what, status), status == 1)
        check.true("%s: %r" % (what, err), err.startswith(
            b"I either can't create %s or it already exists.\n" % name.encode()) and
            b"\nWindows keeps that name for a device or cannot hold it.\n" in err)
        check.true("%s: files left %s" % (what, left), left == ["TEST.BIF", "icom.ini"])
        # Standard error is text as standard output is: every line ends in CR LF.
        check.true(what + ": a line end without CR on standard error",
                   b"\n" not in program.raw_output[1].replace(b"\r\n", b""))
    for name in ("CON", "NUL"):
        def make(work, name=name):
            harness.copy_tree(os.path.join(CASE, "in"), work)
            harness.write(work, "harvex.ini", re.sub(
                rb'(?m)^capfile="[^"]*"', b'capfile="%s"' % name.encode(),
                harness.read(work, "harvex.ini")))
        try:
            same_as_native(check, "capfile %s" % name, program, reference, make)
        except subprocess.TimeoutExpired:
            check.failures.append("capfile %s: the run waited (the device was read)" % name)


def run_batch_line(program, work, line):
    """One line of a batch file of the test's, run by DOS's shell in work, where the line
    finds RUN.COM (the tests' runner) and HARVEX.EXE; gives the runner's record (status,
    output and errors) and takes its files away."""
    shutil.copy(program.program, os.path.join(work, "HARVEX.EXE"))
    shutil.copy(harness.dos_runner(), os.path.join(work, "RUN.COM"))
    harness.write(work, "T.BAT", dos(["@echo off", line]))
    program.run(["/C", "T.BAT"], work, program="Z:\\COMMAND.COM", timeout=30)
    got = tuple(harness.read(work, name) if os.path.exists(os.path.join(work, name)) else b""
                for name in ("S", "O", "E"))
    for name in ("S", "O", "E", "T.BAT", "HARVEX.EXE", "RUN.COM"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    return got


def check_batch_lines(check, program, reference):
    """Lines that only a DOS shell can give: NUL as standard input (a device that is not
    the console: read as a stream, never through the console's key reads), and a quoted
    word, whose quotes DOS hands on and Harvex drops."""
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        # DOSBox's NUL reads as zeros without end (DOS's gives the end at once): the key
        # is the byte 0.
        _, n_out, n_err = reference.run(["/s", "TEST.BIF"], work, stdin=b"\0")
        n_tree = harness.tree_of(work)
    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        status, out, err = run_batch_line(program, work, "RUN NUL O E S HARVEX.EXE /s TEST.BIF")
        what = "setup with NUL as standard input"
        check.equal(what + ": the runner's record", b"0\r\n", status)
        check.equal(what + ": stdout", n_out.replace(b"\n", b"\r\n"), out)
        check.equal(what + ": stderr", n_err.replace(b"\n", b"\r\n"), err)
        check.same_tree(what + ": ", n_tree, harness.tree_of(work))
    with harness.temp_dir() as work:
        harness.copy_tree(os.path.join(CASE, "in"), work)
        status, _, err = run_batch_line(program, work,
                                        'RUN NUL O E S HARVEX.EXE /i "harvex.ini"')
        what = 'harvex /i "harvex.ini"'
        check.equal(what + ": the runner's record (%r)" % err, b"0\r\n", status)
        check.file(work, "SCR/harvex.scr", FULL)


def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    reference = doskit.native_reference(args, program)
    check = harness.Checker()
    left_out = []
    check_batch_errorlevel(check, program)
    check_setup_keys(check, program, reference)
    check_write_protected(check, program, reference, left_out)
    check_full_disk(check, program, left_out)
    check_large_inputs(check, program, reference)
    check_long_config_name(check, program)
    check_long_name_taken(check, program)
    check_device_names(check, program, reference)
    check_batch_lines(check, program, reference)
    check_largest_script(check, program, reference)
    check_drive_not_there(check, program)
    if left_out and not check.failures:
        harness.skip("; ".join(left_out))
    check.finish()


if __name__ == "__main__":
    main()
