#!/usr/bin/env python3
"""The README's sh wrapper (harvex-icom) as a user runs it, on a drive folder whose path
holds a space: Harvex writes its script in that folder, and DOSBox, started by the
wrapper's own line, mounts the whole path as drive C and lands in Icom's directory.

The wrapper is taken from the README word for word; only its example folder is replaced.
On the PATH, harvex is the program under test and dosbox a stand-in that starts the real
DOSBox without a display, with the wrapper's commands followed by three of its own: a
marker file written in the current folder, a copy of the script as DOS finds it, and exit.
Needs dosbox; skipped without it, and under Wine (the wrapper is for a POSIX shell).
"""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile

import doskit
from setupkit import harness

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The folder that the README's wrapper names as drive C, to be replaced by the test's.
EXAMPLE_DRIVE = "/home/me/dos/c"
# A DOSBox run takes about a second; one that does not end is killed.
DOS_TIMEOUT = 60

DOSBOX_CONF = doskit.HEADLESS_CONF

# What DOS does once the wrapper's commands have run: it leaves a mark where it stands
# (C:\ICOM, if the mount took the whole folder) and copies the script it finds there.
DOS_AFTER = ["echo DOS was here>MARK.TXT", "copy SCR\\HARVEX.SCR SCRIPT.OUT", "exit"]


def sh_wrapper(readme):
    """The indented block that begins with #!/bin/sh and the harvex-icom comment."""
    lines = readme.split("\n")
    for i, line in enumerate(lines[:-1]):
        if line == "    #!/bin/sh" and "harvex-icom" in lines[i + 1]:
            block = []
            for block_line in lines[i:]:
                if not block_line.startswith("    "):
                    break
                block.append(block_line[4:])
            return "\n".join(block) + "\n"
    return None


def stand_in(path, lines):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + "".join(line + "\n" for line in lines))
    os.chmod(path, 0o755)


def main():
    _, program = harness.parse_args()
    if program.host != "posix":
        harness.skip("the sh wrapper runs the native program on a POSIX host")
    dosbox = shutil.which("dosbox")
    if not dosbox:
        harness.skip("needs dosbox")
    check = harness.Checker()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        wrapper = sh_wrapper(f.read())
    if wrapper is None or EXAMPLE_DRIVE not in wrapper:
        check.true("README.md has no sh wrapper (#!/bin/sh, harvex-icom) that names %s"
                   % EXAMPLE_DRIVE, False)
        check.finish()

    with harness.temp_dir() as root:
        drive = os.path.join(root, "my dos", "c")
        icom = os.path.join(drive, "ICOM")
        shutil.copytree(os.path.join(ROOT, "examples", "ICOM"), icom)
        status, _, err = program.run(["/s", "example.bif"], icom, stdin=b"n",
                                     env={"HARVEX_DRIVE_C": drive})
        check.true("setup: status %d (%r)" % (status, err), status == 0)

        tools = os.path.join(root, "bin")
        home = os.path.join(root, "home")
        os.makedirs(tools)
        os.makedirs(home)
        conf = os.path.join(root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(DOSBOX_CONF)
        stand_in(os.path.join(tools, "harvex"),
                 ["exec %s \"$@\"" % shlex.join(program.launcher + [program.program])])
        stand_in(os.path.join(tools, "dosbox"), [
            "HOME=%s; export HOME" % shlex.quote(home),
            "exec %s -conf %s \"$@\" %s" % (
                shlex.quote(dosbox), shlex.quote(conf),
                " ".join("-c " + shlex.quote(command) for command in DOS_AFTER))])
        script = os.path.join(root, "harvex-icom")
        with open(script, "w") as f:
            f.write(wrapper.replace(EXAMPLE_DRIVE, drive))
        os.chmod(script, 0o755)

        env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""),
                   **doskit.HEADLESS_ENV)
        env.pop("HARVEX_DRIVE_C", None)
        with tempfile.TemporaryFile() as out:
            # DOSBox ignores SIGTERM: a run that does not end is killed outright.
            shell = subprocess.Popen([script], cwd=root, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True)
            try:
                status = shell.wait(timeout=DOS_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(shell.pid, signal.SIGKILL)
                status = shell.wait()
                check.true("DOSBox never ended (killed after %d s)" % DOS_TIMEOUT, False)
            out.seek(0)
            said = out.read()
        check.true("the wrapper ended with status %d" % status, status == 0)
        check.true("the wrapper says Harvex failed:\n" + said.decode("latin-1"),
                   b"Harvex failed" not in said)

        scr = os.path.join(icom, "SCR", "harvex.scr")
        if os.path.exists(scr):
            written = harness.read(icom, "SCR/harvex.scr")
            check.true("the script captures none of the bulletins 3 and 7:\n"
                       + harness.escaped(written),
                       b'"BLT-0.3"' in written and b'"BLT-0.7"' in written)
            if os.path.exists(os.path.join(icom, "SCRIPT.OUT")):
                check.equal("the script as DOS found it", written,
                            harness.read(icom, "SCRIPT.OUT"))
            else:
                check.true("DOS found no SCR\\HARVEX.SCR in C:\\ICOM", False)
        else:
            check.true("Harvex wrote no script in %s" % os.path.dirname(scr), False)
        check.true("DOS left no mark in %s: drive C was not the folder with the space, or "
                   "DOS was not in C:\\ICOM" % icom,
                   os.path.exists(os.path.join(icom, "MARK.TXT")))
    check.finish()


if __name__ == "__main__":
    main()
