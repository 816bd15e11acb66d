#!/usr/bin/env python3
"""harvex.scr is replaced whole, and what a user could see of the file stays: its
permission bits, a symbolic link that stands for it (its target is what is replaced), the
spelling it has. A temporary file that a killed run left behind is replaced and then gone,
in the script directory as beside the configuration. Links and permission bits are POSIX
only; the rest also runs under Wine.
"""

import os
import stat

from setupkit import BIF, CONFIG, INI, dos
import configs
import harness

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
CASE = os.path.join(CASES, "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
LEFT_BY_A_KILL = b"half a script\r\n"


def full_run(program, work):
    status, out, err = program.run([], work)
    return status, err


def check_run(check, what, status, err):
    check.true("%s: exit status %d, expected 0" % (what, status), status == 0)
    check.equal(what + ": stderr", b"", err)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def check_permission_bits(program, check):
    for mode in (0o600, 0o640, 0o664, 0o755):
        with harness.temp_dir() as work:
            harness.copy_tree(os.path.join(CASE, "in"), work)
            script = os.path.join(work, "SCR", "harvex.scr")
            os.chmod(script, mode)
            what = "mode %o" % mode
            check_run(check, what, *full_run(program, work))
            check.file(work, "SCR/harvex.scr", FULL)
            check.equal(what + ": mode", oct(mode).encode(), oct(mode_of(script)).encode())


def check_symbolic_links(program, check):
    # A link beside the script to a file in another folder, relative and absolute, and a
    # link whose target is not there yet; the target keeps its bits.
    for kind in ("relative", "absolute", "dangling", "chain"):
        with harness.temp_dir() as work:
            harness.copy_tree(os.path.join(CASE, "in"), work)
            script = os.path.join(work, "SCR", "harvex.scr")
            os.remove(script)
            keep = os.path.join(work, "keep")
            os.mkdir(keep)
            target = os.path.join(keep, "real.scr")
            if kind != "dangling":
                harness.write(keep, "real.scr", configs.OLD_SCRIPT)
                os.chmod(target, 0o604)
            if kind == "chain":
                os.symlink("real.scr", os.path.join(keep, "middle.scr"))
                link = os.path.join("..", "keep", "middle.scr")
            else:
                link = target if kind == "absolute" else os.path.join("..", "keep", "real.scr")
            os.symlink(link, script)
            what = "%s link" % kind
            check_run(check, what, *full_run(program, work))
            check.true(what + ": harvex.scr is still a link", os.path.islink(script))
            check.equal(what + ": the link's text", link.encode(), os.readlink(script).encode())
            check.file(work, "keep/real.scr", FULL)
            if kind != "dangling":
                check.equal(what + ": target's mode", oct(0o604).encode(),
                            oct(mode_of(target)).encode())
            check.equal(what + ": nothing else in SCR", b"harvex.scr",
                        b" ".join(n.encode() for n in sorted(os.listdir(os.path.join(work, "SCR")))))
            check.equal(what + ": nothing else beside the target",
                        b"middle.scr real.scr" if kind == "chain" else b"real.scr",
                        b" ".join(n.encode() for n in sorted(os.listdir(keep))))


def check_leftover_temporaries(program, check):
    # A script directory that holds a temporary script of a killed run, and a spelling of
    # the script in capitals, which is the one replaced.
    with harness.temp_dir() as work:
        harness.copy_tree(os.path.join(CASE, "in"), work)
        harness.write(work, "SCR/HRVXSCR.$$$", LEFT_BY_A_KILL)
        if program.host == "posix":
            os.rename(os.path.join(work, "SCR", "harvex.scr"),
                      os.path.join(work, "SCR", "HARVEX.SCR"))
        check_run(check, "run over a temporary script", *full_run(program, work))
        # DOS names the new script in capitals.
        name = "harvex.scr" if program.host == "wine" else "HARVEX.SCR"
        check.file(work, "SCR/" + name, FULL)
        check.equal("run over a temporary script: SCR", name.encode(),
                    b" ".join(n.encode() for n in sorted(os.listdir(os.path.join(work, "SCR")))))

    with harness.temp_dir() as work:
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        harness.write(work, "HRVXINI.$$$", LEFT_BY_A_KILL)
        status, _, err = program.run(["/s", "TEST.BIF"], work, stdin=b"n")
        check.true("setup over a temporary file: status %d" % status, status == 0)
        check.equal("setup over a temporary file: stderr", b"", err)
        check.file(work, "harvex.ini", CONFIG)
        check.absent(work, "HRVXINI.$$$")


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    if program.host == "posix":
        check_permission_bits(program, check)
        check_symbolic_links(program, check)
    check_leftover_temporaries(program, check)
    check.finish()


if __name__ == "__main__":
    main()
