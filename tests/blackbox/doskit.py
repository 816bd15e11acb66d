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
