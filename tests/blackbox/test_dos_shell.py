#!/usr/bin/env python3
"""POSTMAIL.BAT as DOS runs it: setup writes its lines into a DOS tree, and a real DOS shell
(DOSBox) then runs the batch file as Icom does after a call, with a stand-in pkzip.

The stand-in (pkzip_stub.asm, built here with nasm) logs its command line and the files
that match its pattern, and ends with a chosen errorlevel; it packs and deletes nothing.
Each case checks that the batch file ends, that the user's own lines before and after the
board's lines run, that pkzip got the packet and the pattern, and that no bulletin is
deleted unless pkzip packed it. A DOS shell that never ends is killed and counts as a
failure. DOSBox reads a batch file past a Ctrl-Z, where MS-DOS stops: it is given the file
as MS-DOS reads it, cut at the first Ctrl-Z, and then the user's own closing line.

Needs the programs dosbox and nasm; skipped without them. DOSBox runs without a display,
with a configuration and a home folder of its own in the case's temporary folder.
"""

import concurrent.futures
import os
import shutil
import signal
import subprocess

import doskit
from setupkit import BIF, INI, dos, harness, replaced

HERE = os.path.dirname(os.path.abspath(__file__))
# A DOS shell that takes longer than this is taken to loop for ever; a run takes about a
# second.
DOS_TIMEOUT = 30

# The user's own POSTMAIL.BAT, and the line the user keeps at its end, after any board's
# lines. Every line the user's file runs leaves a mark in T:\RUN.LOG.
USER_BAT = dos(["@echo off", "rem Icom runs this batch file after each call to pack the mail.",
                "echo before>>T:\\RUN.LOG", "cd \\ICOM"])
USER_END = dos(["echo after>>T:\\RUN.LOG"])
RAN = dos(["before", "after", "ended"])

# What Icom runs: the user's batch file from Icom's directory, then the test's own mark. The
# files that Harvex wrote on the host are then taken by the names Icom uses for them.
DRIVER = dos(["@echo off", "set PATH=T:\\", "C:", "cd \\ICOM", "call POSTMAIL.BAT",
              "echo ended>>T:\\RUN.LOG",
              "if exist C:\\ICOM\\SCR\\HARVEX.SCR copy C:\\ICOM\\SCR\\HARVEX.SCR T:\\SCR.OUT",
              "if exist C:\\ICOM\\HARVEX.INI copy C:\\ICOM\\HARVEX.INI T:\\INI.OUT"])

DOSBOX_CONF = doskit.HEADLESS_CONF + """[autoexec]
mount c "{root}/C"
mount d "{root}/D"
mount t "{root}/T"
t:
call DRIVER.BAT
exit
"""

CAPTURE = b"Welcome!\r\nNew Bulletin(s): 3 7\r\nMain Board Command?\r\n"
ICOM_PATTERN = "C:\\ICOM\\BLT-*.*"


def board(packet, desc="Test Board"):
    """A BIF for a board with that packet name (None: an mnam line without a value)."""
    bif = replaced(BIF, "desc", 'desc="%s"' % desc)
    return replaced(bif, "mnam", "mnam" if packet is None else 'mnam="%s"' % packet)


def ini(capfile):
    return replaced(INI, "capfile", 'capfile="%s"' % capfile)


def zipped(packet, pattern, *names):
    """One run of pkzip: its command tail and the names it found."""
    return (" -a %s %s" % (packet, pattern), list(names))


class Case:
    """One DOS tree: boards set up one after the other (each a fresh setup, harvex.ini gone),
    then one call's mail run."""

    def __init__(self, name, boards, calls, deleted, ini_lines=None, postmail=USER_BAT,
                 bulletins=("C/ICOM/BLT-0.3", "C/ICOM/BLT-0.5"), others=("C/ICOM/CAPTURE.CAP",),
                 errorlevel=0, run_mode=False):
        self.name = name
        self.boards = boards          # (BIF lines, setup's expected exit status)
        self.calls = calls            # the runs of pkzip expected, in order
        self.deleted = set(deleted)   # the bulletins the run is to delete
        self.ini_lines = ini_lines or INI
        self.postmail = postmail
        self.bulletins = bulletins    # host paths under the tree's root
        self.others = others          # files beside them that stay whatever happens
        self.errorlevel = errorlevel
        self.run_mode = run_mode      # run mode too, and DOS finds what it wrote


ICOM_BULLETINS = ("C/ICOM/BLT-0.3", "C/ICOM/BLT-0.5")
TEST = zipped("TEST.QWK", ICOM_PATTERN, "BLT-0.3", "BLT-0.5")

CASES = [
    Case("one block with bulletins; DOS finds harvex.scr as HARVEX.SCR", [(BIF, 0)], [TEST],
         ICOM_BULLETINS, run_mode=True),
    Case("one block without bulletins", [(BIF, 0)], [], (), bulletins=()),
    Case("capture file in another directory", [(BIF, 0)],
         [zipped("TEST.QWK", "C:\\ICOM\\CAP\\BLT-*.*", "BLT-0.3")], ["C/ICOM/CAP/BLT-0.3"],
         ini_lines=ini("C:\\ICOM\\CAP\\CAPTURE.CAP"), bulletins=("C/ICOM/CAP/BLT-0.3",),
         others=("C/ICOM/BLT-0.5", "C/ICOM/CAP/CAPTURE.CAP")),
    Case("capture file on another drive", [(BIF, 0)],
         [zipped("TEST.QWK", "D:\\BLT-*.*", "BLT-0.3", "BLT-2.1")], ["D/BLT-0.3", "D/BLT-2.1"],
         ini_lines=ini("D:\\CAPTURE.CAP"), bulletins=("D/BLT-0.3", "D/BLT-2.1"),
         others=("C/ICOM/BLT-0.5", "D/CAPTURE.CAP")),
    Case("setup run twice for one board", [(BIF, 0), (BIF, 0)], [TEST], ICOM_BULLETINS),
    Case("setup run twice, no bulletins", [(BIF, 0), (BIF, 0)], [], (), bulletins=()),
    Case("a label the user's lines already use", [(board("END.QWK"), 1)], [], (),
         postmail=USER_BAT + dos(["if not exist C:\\ICOM\\MAIL.REP goto end",
                                  "echo reply>>T:\\REPLY.LOG", ":END"])),
    Case("a label the user's lines already use, no bulletins", [(board("END.QWK"), 1)], [], (),
         bulletins=(), postmail=USER_BAT + dos(["goto end", ":END"])),
    Case("two boards whose labels differ in letter case",
         [(BIF, 0), (board("test.zip", "Second Board"), 1)], [TEST], ICOM_BULLETINS),
    Case("two boards whose labels differ in letter case, no bulletins",
         [(BIF, 0), (board("test.zip", "Second Board"), 1)], [], (), bulletins=()),
    Case("an empty packet name", [(board(None), 1)], [], ()),
    Case("a packet name that starts with a dot", [(board(".QWK"), 1)], [], ()),
    Case("POSTMAIL.BAT ending in a Ctrl-Z", [(BIF, 0)], [TEST], ICOM_BULLETINS,
         postmail=USER_BAT + b"\x1a"),
    Case("pkzip ends with errorlevel 1", [(BIF, 0)], [TEST], (), errorlevel=1),
]


def build_stubs(nasm, folder):
    """PKZIP.COM for each errorlevel the cases use, by path."""
    stubs = {}
    for level in sorted({case.errorlevel for case in CASES}):
        out = os.path.join(folder, "PKZIP%d.COM" % level)
        subprocess.run([nasm, "-f", "bin", "-DERRLVL=%d" % level, '-DLOG="T:\\PKZIP.LOG"',
                        "-o", out, os.path.join(HERE, "pkzip_stub.asm")], check=True)
        stubs[level] = out
    return stubs


def run_dos(dosbox, root):
    """Runs the driver in DOSBox; returns False when the shell had to be killed."""
    conf = os.path.join(root, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF.format(root=root))
    env = dict(os.environ, HOME=os.path.join(root, "home"), **doskit.HEADLESS_ENV)
    os.makedirs(env["HOME"])
    with open(os.path.join(root, "dosbox.out"), "wb") as out:
        # DOSBox ignores SIGTERM: a shell that does not end is killed outright.
        shell = subprocess.Popen([dosbox, "-conf", conf], stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, env=env, start_new_session=True)
        try:
            shell.wait(timeout=DOS_TIMEOUT)
            return True
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.wait()
            return False


def pkzip_runs(log):
    """The runs that the stand-in logged: (command tail, [names])."""
    runs = []
    for line in log.decode("latin-1").split("\r\n"):
        if line.startswith("args:"):
            runs.append((line[len("args:"):], []))
        elif line.startswith("file:") and runs:
            runs[-1][1].append(line[len("file:"):])
    return runs


def run_case(program, dosbox, stubs, case):
    """Sets up the tree, lets DOS run the mail batch; returns the failures."""
    check = harness.Checker()
    with harness.temp_dir() as root:
        for name in ("C/ICOM/BIF", "C/ICOM/SCR", "D", "T"):
            os.makedirs(os.path.join(root, name))
        icom = os.path.join(root, "C", "ICOM")
        harness.write(root, "C/ICOM/ICOM.INI", dos(case.ini_lines))
        harness.write(root, "C/ICOM/POSTMAIL.BAT", case.postmail)
        harness.write(root, "C/ICOM/CAPTURE.CAP", CAPTURE)
        env = {"HARVEX_DRIVE_C": program.folder(os.path.join(root, "C")),
               "HARVEX_DRIVE_D": program.folder(os.path.join(root, "D"))}
        for number, (bif, expected) in enumerate(case.boards):
            harness.write(root, "C/ICOM/BIF/BOARD%d.BIF" % number, dos(bif))
            if os.path.exists(harness.host_path(icom, "harvex.ini")):
                os.remove(harness.host_path(icom, "harvex.ini"))
            status, _, err = program.run(["/s", "board%d.bif" % number], icom, stdin=b"y",
                                         env=env)
            check.true("setup of board %d: status %d, expected %d (%r)"
                       % (number, status, expected, err), status == expected)
        if case.run_mode:
            status, _, err = program.run([], icom, env=env)
            check.true("run mode: status %d (%r)" % (status, err), status == 0)

        # MS-DOS reads the batch file up to its first Ctrl-Z; the user's closing line comes
        # after whatever setup added.
        setup_left = harness.read(root, "C/ICOM/POSTMAIL.BAT")
        harness.write(root, "C/ICOM/POSTMAIL.BAT", setup_left.split(b"\x1a")[0] + USER_END)
        for name in case.bulletins + case.others:
            harness.write(root, name, b"bulletin text\r\n")
        harness.write(root, "T/DRIVER.BAT", DRIVER)
        shutil.copy(stubs[case.errorlevel], os.path.join(root, "T", "PKZIP.COM"))

        if not run_dos(dosbox, root):
            check.true("the batch file never ended (DOSBox killed after %d s)" % DOS_TIMEOUT,
                       False)
            return check.failures
        log = os.path.join(root, "T", "PKZIP.LOG")
        runs = pkzip_runs(harness.read(root, "T/PKZIP.LOG")) if os.path.exists(log) else []
        check.equal("the user's lines and the end of the batch",
                    RAN, harness.read(root, "T/RUN.LOG")
                    if os.path.exists(os.path.join(root, "T", "RUN.LOG")) else b"")
        check.equal("pkzip's runs", repr(case.calls).encode(), repr(runs).encode())
        packed = {name for _, names in runs for name in names} if case.errorlevel == 0 else set()
        gone = {name for name in case.bulletins if not os.path.exists(os.path.join(root, name))}
        check.true("bulletins deleted that pkzip did not pack: %s"
                   % sorted(n for n in gone if os.path.basename(n) not in packed),
                   all(os.path.basename(n) in packed for n in gone))
        check.equal("bulletins deleted", repr(sorted(case.deleted)).encode(),
                    repr(sorted(gone)).encode())
        for name in case.others:
            check.true("%s was deleted" % name, os.path.exists(os.path.join(root, name)))
        if case.run_mode:
            # The script is on the host as Harvex spelled it, and DOS finds it by Icom's name.
            # (HARVEX.EXE in DOS makes it HARVEX.SCR.)
            made = "HARVEX.SCR" if program.host == "dos" else "harvex.scr"
            check.true("harvex.scr is on the host as Harvex made it",
                       made in os.listdir(os.path.join(icom, "SCR")))
            for host, copied in (("C/ICOM/SCR/harvex.scr", "T/SCR.OUT"),
                                 ("C/ICOM/harvex.ini", "T/INI.OUT")):
                if os.path.exists(os.path.join(root, copied)):
                    check.equal("%s as DOS read it" % host, harness.read(root, host),
                                harness.read(root, copied))
                else:
                    check.true("DOS found no %s" % host, False)
    return check.failures


def main():
    _, program = harness.parse_args()
    dosbox, nasm = shutil.which("dosbox"), shutil.which("nasm")
    if not dosbox or not nasm:
        harness.skip("needs dosbox and nasm")
    check = harness.Checker()
    with harness.temp_dir() as tools:
        stubs = build_stubs(nasm, tools)
        # The cases are independent trees; a few DOS shells at once keep the stage short.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = pool.map(lambda case: (case, run_case(program, dosbox, stubs, case)),
                               CASES)
            for case, failures in results:
                check.failures += ["%s: %s" % (case.name, failure) for failure in failures]
    check.finish()


if __name__ == "__main__":
    main()
