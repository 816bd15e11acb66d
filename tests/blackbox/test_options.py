#!/usr/bin/env python3
"""The command line: which mode each option word chooses, and the bad-option report.

The working directory holds two configuration files that both lack their timeout line,
harvex.ini (script directory SCR) and my.ini (script directory MY). Loading one prints
the corrupted message with its name and leaves "exit 0" in its script directory, which
shows which file run mode took; help and bad options must leave both scripts untouched.
"""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402
import harness  # noqa: E402
from help_screens import SCREEN_1  # noqa: E402

HELP, BAD, SETUP = "help", "bad", "setup"

# Each row: the arguments, and what they choose: help, a bad option, setup (here with a
# BIF file that does not exist), or run mode with the configuration file named.
CASES = [
    ([], "harvex.ini"),                    # no arguments: the default file
    (["/i", "my.ini"], "my.ini"),          # /i and a file name
    (["/I", "my.ini"], "my.ini"),          # the option in upper case
    (["/i", "my.ini", "extra"], "my.ini"),  # arguments beyond the file name are ignored
    (["/i", "my.ini", "/h"], "my.ini"),    # even when they look like options
    (["/h"], HELP),
    (["/H"], HELP),
    (["/h", "more", "args"], HELP),        # help takes any further arguments
    (["/h", "/i", "my.ini"], HELP),
    (["/s", "board.bif"], SETUP),
    (["/S", "board.bif", "new.ini"], SETUP),
    (["/i"], BAD),                         # /i needs a file name
    (["/I"], BAD),
    (["/s"], BAD),                         # /s needs a BIF file
    (["/S"], BAD),
    (["-h"], BAD),                         # a minus sign is no slash
    (["-i", "my.ini"], BAD),
    (["-s", "board.bif"], BAD),
    (["/x"], BAD),                         # no such option letter
    (["/hh"], BAD),                        # more letters after the option letter
    (["/help"], BAD),
    (["/ii", "my.ini"], BAD),
    (["/ss", "board.bif"], BAD),
    (["/"], BAD),
    ([""], BAD),                           # an empty word
    (["h"], BAD),                          # the letter without the slash
    (["my.ini"], BAD),                     # a file name is no option
    (["\\h"], BAD),                        # a backslash is no slash
]


def prepare(work):
    harness.write(work, "harvex.ini", configs.config(configs.key_lines(drop=["timeout"])))
    harness.write(work, "my.ini",
                  configs.config(configs.key_lines(drop=["timeout"], scrdir="MY")))
    harness.write(work, "SCR/harvex.scr", configs.OLD_SCRIPT)
    harness.write(work, "MY/harvex.scr", configs.OLD_SCRIPT)


def run_merged(program, args, cwd):
    """Runs with standard error sent into the same pipe as standard output."""
    done = subprocess.run(program.launcher + [program.program] + args, cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60,
                          env=dict(os.environ, WINEDEBUG="-all"))
    return done.returncode, done.stdout


def check_table(program, check):
    for args, chosen in CASES:
        what = "%r: " % args
        if program.host == "dos" and "" in args:
            print("left out in DOS, whose command line cannot hold an empty word: " + what)
            continue
        with harness.temp_dir() as work:
            prepare(work)
            status, out, err = program.run(args, work)
            if chosen == SETUP:
                # What setup says is its own; it is no bad option and runs nothing else.
                check.true(what + "banner first", out.startswith(harness.BANNER))
                check.true(what + "taken for a bad option", err != configs.BAD_OPTION)
                for script in ("SCR/harvex.scr", "MY/harvex.scr"):
                    check.equal(what + script, configs.OLD_SCRIPT, harness.read(work, script))
                continue
            if chosen == HELP:
                want = (0, SCREEN_1, b"", configs.OLD_SCRIPT, configs.OLD_SCRIPT)
            elif chosen == BAD:
                want = (1, b"", configs.BAD_OPTION, configs.OLD_SCRIPT, configs.OLD_SCRIPT)
            else:
                loaded = chosen == "harvex.ini"
                want = (1, b"", configs.corrupted(chosen, configs.TIMEOUT_MISSING),
                        configs.EXIT_SCRIPT if loaded else configs.OLD_SCRIPT,
                        configs.OLD_SCRIPT if loaded else configs.EXIT_SCRIPT)
            check.true(what + "exit status %d, expected %d" % (status, want[0]),
                       status == want[0])
            check.equal(what + "stdout", harness.BANNER + want[1], out)
            check.equal(what + "stderr", want[2], err)
            check.equal(what + "SCR/harvex.scr", want[3], harness.read(work, "SCR/harvex.scr"))
            check.equal(what + "MY/harvex.scr", want[4], harness.read(work, "MY/harvex.scr"))


def check_banner_comes_first(program, check):
    if program.host == "dos":
        print("left out in DOS: standard output and error on one handle")
        return
    with harness.temp_dir() as work:
        prepare(work)
        _, out = run_merged(program, ["-h"], work)
        check.equal("-h, both streams in one", harness.BANNER + configs.BAD_OPTION, out)
        _, out = run_merged(program, [], work)
        check.equal("no arguments, both streams in one",
                    harness.BANNER + configs.corrupted("harvex.ini", configs.TIMEOUT_MISSING), out)


def check_bad_option_opens_nothing(program, check):
    """With FIFOs as configuration files, any attempt to open one would hang the run."""
    with harness.temp_dir() as work:
        for name in ("harvex.ini", "my.ini", "board.bif", "icom.ini"):
            os.mkfifo(os.path.join(work, name))
        os.mkdir(os.path.join(work, "SCR"))
        for args, chosen in CASES:
            if chosen != BAD:
                continue
            try:
                status, _, err = program.run(args, work, timeout=10)
            except subprocess.TimeoutExpired:
                check.true("%r opened a file" % args, False)
                continue
            check.true("%r beside FIFOs: status %d" % (args, status), status == 1)
            check.equal("%r beside FIFOs: stderr" % args, configs.BAD_OPTION, err)
        for name in sorted(os.listdir(work)):
            path = os.path.join(work, name)
            check.true("%s was touched" % name,
                       name == "SCR" and os.listdir(path) == []
                       or stat.S_ISFIFO(os.lstat(path).st_mode))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    check_table(program, check)
    check_banner_comes_first(program, check)
    if program.host == "posix":
        check_bad_option_opens_nothing(program, check)
    check.finish()


if __name__ == "__main__":
    main()
