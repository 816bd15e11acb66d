#!/usr/bin/env python3
"""Telling Wine's own diagnostics on standard error apart from the program's messages.

The filter is checked on a table of lines first. Under Wine the program is then run with
Wine's debug channels turned up: once Wine's lines are dropped, what is left must be
exactly what the quiet run wrote.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configs  # noqa: E402
import harness  # noqa: E402

# Lines that Wine writes, each dropped whole.
WINE_LINES = [
    b"wine: created the configuration directory '/tmp/prefix'\n",
    b"wine: configuration in L\"/tmp/prefix\" has been updated.\n",
    b"wine: failed to open L\"C:\\\\windows\\\\syswow64\\\\rundll32.exe\": c0000135\n",
    b"0024:err:module:import_dll Library MSVCP140.dll not found\n",
    b"002c:warn:file:NtCreateFile L\"\\\\??\\\\C:\\\\windows\\\\wininit.ini\" not found\n",
    b"00e8:00ec:fixme:msvcrt:_configure_wide_argv (1) stub\n",
    b"fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION\n",
    b"err:ole:CoGetClassObject class not registered\r\n",
    b"0024:trace:heap:RtlAllocateHeap (0x10000,00000002,00000018): returning 0x12f80\n",
    b"0024:Call KERNEL32.GetStdHandle(fffffff5) ret=140001234\n",
    b"wineserver: using server-side synchronization.\n",
    b"preloader: Warning: failed to reserve range 0000000000010000-0000000000110000\n",
    b"Could not find Wine Gecko. HTML rendering will be disabled.\n",
    b"it looks like wine32 is missing, you should install it.\n",
    b"multiarch needs to be enabled first.  as root, please\n",
    b"execute \"dpkg --add-architecture i386 && apt-get update &&\n",
    b"apt-get install wine32:i386\"\n",
]

# The program's own messages, and lines that only look a little like Wine's: all kept.
OWN_LINES = [
    configs.BAD_OPTION,
    configs.not_found("wine: x.ini"),
    configs.corrupted("err:x.ini", configs.TIMEOUT_MISSING),
    b"I couldn't find wine: postmail.bat\n",
    b"fixme.bat\n",
    b"wine\n",
    b"err: not a channel line because no channel follows\n",
    b"rem These are for the 0024:err BIF.\n",
    b"    0024:err:module:indented, so not Wine's\n",
    b"a last line without a line end",
]

# Runs whose standard error is the program's own: a message, a fault, a silent end.
RUNS = [
    (["/x"], {}),
    (["/i", "missing.ini"], {}),
    ([], {"harvex.ini": configs.config(tag="OTHER")}),
    ([], {"harvex.ini": configs.config(configs.key_lines(drop=["timeout"]))}),
]

NOISY = "warn+all,fixme+all,err+all"


def check_table(check):
    for line in WINE_LINES:
        check.equal("Wine's line %r" % line, b"", harness.strip_wine_noise(line))
    for line in OWN_LINES:
        check.equal("own line %r" % line, line, harness.strip_wine_noise(line))
    # Mixed in any order, Wine's lines go and the program's stay in their order.
    mixed = b"".join(w + o for w, o in zip(WINE_LINES, OWN_LINES[:-1])) + OWN_LINES[-1]
    check.equal("mixed lines", b"".join(OWN_LINES), harness.strip_wine_noise(mixed))


def check_noisy_runs(program, check):
    for args, files in RUNS:
        results = []
        for debug in ("-all", NOISY):
            with harness.temp_dir() as work:
                harness.write(work, "SCR/harvex.scr", configs.OLD_SCRIPT)
                for relative, data in files.items():
                    harness.write(work, relative, data)
                results.append(program.run(args, work, env={"WINEDEBUG": debug}))
        (quiet_status, quiet_out, quiet_err), (status, out, err) = results
        what = "%r with WINEDEBUG=%s: " % (args, NOISY)
        check.true(what + "status %d, quietly %d" % (status, quiet_status),
                   status == quiet_status)
        check.equal(what + "stdout", quiet_out, out)
        check.equal(what + "stderr", quiet_err, err)


def main():
    _, program = harness.parse_args()
    check = harness.Checker()
    check_table(check)
    if program.host == "wine":
        check_noisy_runs(program, check)
    check.finish()


if __name__ == "__main__":
    main()
