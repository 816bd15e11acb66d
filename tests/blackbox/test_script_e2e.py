"""Whole calls: setup on the example files, run mode on a call's capture, the script on a board.

For each scenario, in a fresh copy of examples/, which is drive C of a DOS machine
(HARVEX_DRIVE_C names it; Icom's files are in ICOM and name their files by C:\ICOM\
paths): setup, typed in lower case in ICOM, writes harvex.ini from ICOM.INI and
BIF\EXAMPLE.BIF (the POSTMAIL.BAT offer declined); the include and exclude values are
edited as a user would; the capture file holds what the simulated board showed on the
call; run mode, started in the drive's root with the configuration named by its drive
path, rewrites the older ICOM\SCR\HARVEX.SCR put there first; and the script is run on
the board by the script interpreter. Every chosen bulletin must land whole in its own
BLT- file, no other BLT- file may appear, and the log must hold the right stamp. Then the script is
broken in one place at a time (a label renamed, a when line dropped, the exit line
dropped), and every broken copy must fail the same checks.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "sim"))
import board as boardsim  # noqa: E402
import harness  # noqa: E402
import icomsim  # noqa: E402
import simrun  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
BIF = os.path.join("ICOM", "BIF", "EXAMPLE.BIF")
CONFIG = os.path.join("ICOM", "harvex.ini")


def host_path(dos_path):
    """A path on drive C as a path relative to the drive's folder, its names as the tree
    spells them."""
    if not dos_path.upper().startswith("C:\\"):
        raise AssertionError("not a path on drive C: %r" % dos_path)
    return dos_path[3:].replace("\\", "/")


def set_value(config, key, value):
    """Replaces the value of one key line of the configuration, as a user's editor would."""
    pattern = re.compile(rb'^' + key.encode() + rb'="[^"\r\n]*"', re.MULTILINE)
    changed, count = pattern.subn(key.encode() + b'="' + value.encode() + b'"', config)
    if count != 1:
        raise AssertionError("harvex.ini has %d %s lines" % (count, key))
    return changed


def run_scenario(program, scenario, check):
    name = scenario.name
    with harness.temp_dir() as root:
        harness.copy_tree(EXAMPLES, root)
        harness.write(root, "ICOM/SCR/HARVEX.SCR", b"exit 0\r\n")
        bif = simrun.read_key_values(os.path.join(root, BIF))
        table = simrun.board_table(bif, scenario)

        env = {"HARVEX_DRIVE_C": program.folder(root)}
        status, out, err = program.run(["/s", "example.bif"], os.path.join(root, "ICOM"),
                                       stdin=b"n", env=env)
        check.equal(name + ": setup status", b"0", str(status).encode())
        config = harness.read(root, CONFIG)
        config = set_value(config, "include", scenario.include)
        config = set_value(config, "exclude", scenario.exclude)
        harness.write(root, CONFIG, config)

        values = simrun.read_key_values(harness.host_path(root, CONFIG))
        capfile = host_path(values["capfile"])
        capture_dir = os.path.join(root, os.path.dirname(capfile))
        call_capture = os.path.basename(capfile)
        harness.write(root, capfile, boardsim.Board(table).login_text().encode("latin-1"))

        status, out, err = program.run(["/i", "c:\\icom\\harvex.ini"], root, env=env)
        check.equal(name + ": run status", b"0", str(status).encode())
        check.equal(name + ": run stderr", b"", err)
        script = harness.read(root, host_path(values["scrdir"]) + "/HARVEX.SCR")

        result, wrong = simrun.run_and_check(script, scenario, table, capture_dir, call_capture)
        for fault in wrong:
            check.true("%s: %s" % (name, fault), False)
        if result is None or wrong:
            return
        tried, survivors = simrun.surviving_mutants(script, result, scenario, table,
                                                    capture_dir, call_capture)
        check.true("%s: no broken copy of the script was tried" % name, tried > 0)
        for survivor in survivors:
            check.true("%s: the checks pass although the script is broken (%s)"
                       % (name, survivor), False)
        print("%s: works; %d broken copies caught" % (name, tried))


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    for scenario in simrun.SCENARIOS:
        try:
            run_scenario(program, scenario, check)
        except icomsim.ScriptError as error:
            check.true("%s: %s" % (scenario.name, error), False)
    check.finish()


if __name__ == "__main__":
    main()
