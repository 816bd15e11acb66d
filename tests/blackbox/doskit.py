"""What the tests that run a real DOS shell share: DOSBox's settings for a run without a
display, sound or serial ports, which ends when its batch file does (the settings that the
harness runs a DOS build with)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

# The settings before any [autoexec] section of the test's own.
HEADLESS_CONF = harness.DOSBOX_CONF

# SDL without a screen or a sound card.
HEADLESS_ENV = harness.DOSBOX_ENV


def native_reference(args, program):
    """The native build that a DOS test compares HARVEX.EXE with, as a harness Program (its
    runs may be another DOS's through `program`, which needs only a run method). The test is
    skipped where there is none, or where the program under test is no HARVEX.EXE (a
    stand-in, whose help shows no banner)."""
    if not args.reference:
        harness.skip("needs a native build to compare with")
    with harness.temp_dir() as work:
        _, out, _ = program.run(["/h"], work, stdin=b"n")
    if not out.startswith(harness.BANNER):
        harness.skip("the program is not HARVEX.EXE (a stand-in?)")
    return harness.Program(args.reference, "")
