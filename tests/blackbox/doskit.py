"""What the tests that run a real DOS shell share: DOSBox's settings for a run without a
display, sound or serial ports, which ends when its batch file does."""

# The settings before any [autoexec] section of the test's own.
HEADLESS_CONF = """[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=4
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
"""

# SDL without a screen or a sound card.
HEADLESS_ENV = {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
