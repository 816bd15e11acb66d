#!/usr/bin/env python3
"""HARVEX.EXE at DOSBox's own console, as a DOS user meets it: keys typed into DOSBox's
window, and the text screen read back as the user reads it.

DOSBox draws a real window on a virtual X display (Xvfb) of the test's own, and xdotool
types into it as a hand on the keyboard does (a modifier held while the key goes down).
A batch file of the test's runs harvex through the tests' DOS runner given the console as
handles 0, 1 and 2 (so that the runner checks that harvex put back the interrupt vectors
it took, int 1Bh among them), then writes down its errorlevel, and a small DOS program
of the tests' own (screen_dump.asm, built with nasm) copies the 80x25 text page at
B800h into a file: the characters of its 25 rows and the cursor. The same program, resident while harvex runs, takes that picture
each time harvex waits for a key (DOS function 07h, and 3Fh on handle 0 for each byte of
the typed path), so that a key is typed only once its prompt is on the screen, and the
first help page is seen before its key.

Each screen is compared row by row with the native build's output for the same answers,
drawn as the console draws it: where harvex clears the screen it starts from an empty
one, a typed path is echoed with its Enter, and a key that ends help or a break is
followed by its line end. Cases:

- setup on the example tree (examples/ICOM, `harvex /s example.bif`): the key y, the key
  n; the POSTMAIL.BAT prompt answered by a typed path, by Enter and then the path, by a
  path not found and then the right one, and by a path mended with Backspace; the files
  the same bytes as natively, and errorlevel 0;
- Ctrl-C at setup's question, at its path prompt and at help's More prompt: errorlevel 1
  at once, `^C` and a line end after the prompt, the configuration that setup wrote
  before its question, and POSTMAIL.BAT untouched (Ctrl-Break, Ctrl with the Pause key,
  is left out: DOSBox's BIOS never makes a break of it; it is a case in
  test_second_dos.py, whose DOSBox-X does);
- `harvex /h`: the first page, y, the second page, then n, or y once more and the third
  page; and the same keys from a file on handle 0 while handle 1 is the console, where
  each key's line still ends;
- an arrow key (two bytes, 0 and its scan code) typed before the path, which is no part
  of it.

Needs dosbox, nasm, Xvfb and xdotool, the DOS build and a native build to compare with;
skipped without them. Each case has a bounded time; its DOSBox is killed after it.
"""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doskit  # noqa: E402
from doskit import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
ROWS, COLUMNS = 25, 80
# The longest that a case may take, from DOSBox's start to its end; a run takes a few
# seconds.
CASE_TIMEOUT = 90
# How long harvex has to end after its last key: it ends at once.
END_TIMEOUT = 15

QUESTION = b"Do you want me to update it (y/n)? "
PATH_PROMPT = b"(e.g. c:\\icom\\postmail.bat): "
MORE = b"More (y/n)? "
# DOS's own sign of a break, and the line end after it.
BREAK_SHOWN = b"^C\r\n"
TYPED_PATH = "C:\\ICOM\\BAT\\POSTMAIL.BAT"

# DOSBox in a window: the mouse never grabbed, the keys of a US keyboard.
CONSOLE_CONF = doskit.HEADLESS_CONF.replace("[sdl]\n", "[sdl]\nautolock=false\n") + """[dos]
keyboardlayout=none
"""

CLEAR = object()  # where harvex clears the screen


def screen_of(chunks):
    """The screen after the console wrote chunks (bytes, or CLEAR) onto an empty one, as
    the BIOS writes text: CR, LF, tab stops of 8, backspace, a line wrapped at column 80,
    the screen scrolled at its foot. Gives the rows without blanks at their ends, and the
    cursor."""
    rows = [[" "] * COLUMNS for _ in range(ROWS)]
    row = column = 0

    def new_line():
        nonlocal row
        row += 1
        if row == ROWS:
            del rows[0]
            rows.append([" "] * COLUMNS)
            row = ROWS - 1

    for chunk in chunks:
        if chunk is CLEAR:
            rows = [[" "] * COLUMNS for _ in range(ROWS)]
            row = column = 0
            continue
        for byte in chunk:
            if byte == 13:
                column = 0
            elif byte == 10:
                new_line()
            elif byte == 8:
                column = max(0, column - 1)
            elif byte == 9:
                rows[row][column] = " "
                column += 1
                while column % 8:
                    rows[row][column] = " "
                    column += 1
                if column == COLUMNS:
                    column = 0
                    new_line()
            else:
                rows[row][column] = chr(byte)
                column += 1
                if column == COLUMNS:
                    column = 0
                    new_line()
    return ["".join(r).rstrip() for r in rows], (row, column)


def read_picture(path):
    """A picture that screen_dump.asm wrote: the rows and the cursor."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    match = re.fullmatch(rb"cursor (\d+) (\d+)", lines[ROWS]) if len(lines) > ROWS else None
    if len(lines) != ROWS + 2 or match is None or lines[-1] != b"":
        raise RuntimeError("a picture of the screen that is not whole: %r" % data[-40:])
    rows = [line.decode("latin-1").rstrip() for line in lines[:ROWS]]
    return rows, (int(match.group(1)), int(match.group(2)))


def shown(picture):
    """A picture as the failure message shows it: the rows up to the last that holds text,
    control characters as \\xNN."""
    rows, cursor = picture
    last = max((i for i, r in enumerate(rows) if r), default=-1)
    text = "\n".join("  |" + "".join(c if 32 <= ord(c) < 127 else "\\x%02x" % ord(c)
                                     for c in r) for r in rows[:last + 1])
    return "%s\n  (cursor at row %d, column %d)" % (text, cursor[0], cursor[1])


def check_screen(check, what, expected, actual):
    if expected != actual:
        check.failures.append("%s: the screen differs\n--- expected\n%s\n--- shown\n%s\n"
                              % (what, shown(expected), shown(actual)))


def split_after(data, marker):
    """data cut just after the first marker in it."""
    at = data.find(marker)
    if at < 0:
        raise ValueError("no %r in the native output %r" % (marker, data))
    return data[:at + len(marker)], data[at + len(marker):]


class Display:
    """An X display of the test's own, Xvfb, up while the test runs."""

    def __init__(self, scratch):
        read_end, write_end = os.pipe()
        with open(os.path.join(scratch, "xvfb.log"), "wb") as log:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                start_new_session=True)
        os.close(write_end)
        atexit.register(self.close)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                byte = f.read(1)
                if not byte:
                    break
                number += byte
        if not re.fullmatch(rb"[0-9]+\n", number):
            raise RuntimeError("Xvfb gave no display number")
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()


class Console:
    """One DOSBox in a window: harvex run by the test's batch file in C:\\ICOM, the tree
    given as drive C and the test's tools as drive X."""

    def __init__(self, display, tools, root, args, input_file=None):
        self.x = os.path.join(root, "X")
        os.makedirs(self.x)
        if input_file is not None:
            harness.write(self.x, "IN", input_file)
        self.typing = input_file is None
        for name in ("SCREEN.COM", "HARVEX.EXE", "RUN.COM"):
            shutil.copy(os.path.join(tools, name), os.path.join(self.x, name))
        # The screen starts empty; "if errorlevel N" holds for N and above.
        batch = ["@echo off", "cls", "X:\\SCREEN /W X:\\K", "C:", "cd \\ICOM",
                 " ".join(["X:\\RUN.COM", "CON" if input_file is None else "X:\\IN",
                           "CON CON X:\\S X:\\HARVEX.EXE"] + args),
                 "if errorlevel 2 goto level2", "if errorlevel 1 goto level1",
                 "echo errorlevel 0>X:\\LEVEL.TXT", "goto dump",
                 ":level1", "echo errorlevel 1>X:\\LEVEL.TXT", "goto dump",
                 ":level2", "echo errorlevel 2 or more>X:\\LEVEL.TXT",
                 ":dump", "X:\\SCREEN X:\\FINAL.TXT"]
        harness.write(self.x, "CONSOLE.BAT", "".join(line + "\r\n" for line in batch))
        conf = os.path.join(root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONSOLE_CONF + "[autoexec]\nmount c \"%s\"\nmount x \"%s\"\n"
                    "call X:\\CONSOLE.BAT\nexit\n" % (os.path.join(root, "C"), self.x))
        home = os.path.join(root, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, DISPLAY=display.name, SDL_VIDEODRIVER="x11",
                        SDL_AUDIODRIVER="dummy")
        self.env.pop("XAUTHORITY", None)
        self.deadline = time.monotonic() + CASE_TIMEOUT
        self.log = open(os.path.join(root, "dosbox.log"), "wb")
        self.dosbox = subprocess.Popen(["dosbox", "-conf", conf, "-exit"],
                                       stdin=subprocess.DEVNULL, stdout=self.log,
                                       stderr=subprocess.STDOUT, env=self.env,
                                       start_new_session=True)
        self.pictures = 0
        self.window = None

    def left(self):
        return max(0.5, self.deadline - time.monotonic())

    def xdotool(self, *args):
        done = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                              timeout=self.left())
        if done.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(args),
                                                   done.stderr.decode(errors="replace")))
        return done.stdout.decode()

    def focus(self):
        """Finds DOSBox's window and gives it the keyboard."""
        self.window = self.xdotool("search", "--sync", "--name", "^DOSBox").split()[0]
        while True:
            try:
                self.xdotool("windowfocus", "--sync", self.window)
            except RuntimeError:
                if time.monotonic() > self.deadline:
                    raise
                time.sleep(0.1)
                continue
            if self.xdotool("getwindowfocus").strip() == self.window:
                return
            time.sleep(0.1)

    def wait_picture(self):
        """Waits until harvex waits for its next key; gives the screen then."""
        number = self.pictures + 1
        path = os.path.join(self.x, "K%d.SCR" % number)
        while not os.path.exists(path):
            if self.dosbox.poll() is not None or time.monotonic() > self.deadline:
                raise TimeoutError("harvex never waited for key %d" % number)
            time.sleep(0.02)
        self.pictures = number
        if self.window is None and self.typing:
            self.focus()
        return read_picture(path)

    def press(self, key):
        """Types a character, or presses a key by its xdotool name (Return, BackSpace,
        ctrl+c), as a hand does: a modifier goes down first and up last."""
        if len(key) == 1:
            self.xdotool("type", "--delay", "30", "--", key)
        else:
            self.xdotool("key", "--delay", "30", key)

    def pictures_taken(self):
        """How many times harvex has waited for a key."""
        return max([int(m.group(1)) for m in (re.fullmatch(r"K(\d+)\.SCR", name)
                                              for name in os.listdir(self.x)) if m] + [0])

    def last_picture(self):
        """The screen at the last wait for a key that harvex began."""
        return read_picture(os.path.join(self.x, "K%d.SCR" % self.pictures_taken()))

    def finish(self, timeout):
        """Waits for the batch file's end: the errorlevel and the last screen, or None for
        each when harvex did not end in time."""
        end = min(time.monotonic() + timeout, self.deadline)
        level = picture = None
        try:
            self.dosbox.wait(timeout=max(0.5, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        self.close()
        level_file = os.path.join(self.x, "LEVEL.TXT")
        status_file = os.path.join(self.x, "S")
        # The runner's own record: the errorlevel alone, or a line for each vector that
        # harvex did not put back.
        self.status = harness.read(self.x, "S") if os.path.exists(status_file) else b""
        if os.path.exists(level_file):
            with open(level_file, "rb") as f:
                level = f.read().decode("latin-1").strip()
            final = os.path.join(self.x, "FINAL.TXT")
            picture = read_picture(final) if os.path.exists(final) else None
        return level, picture

    def close(self):
        if self.dosbox.poll() is None:
            os.killpg(self.dosbox.pid, signal.SIGKILL)
            self.dosbox.wait()
        self.log.close()


def example_tree(root, postmail_in_bat=False):
    """The example tree as drive C; POSTMAIL.BAT moved to C:\\ICOM\\BAT, where setup does
    not find it by itself."""
    c = os.path.join(root, "C")
    harness.copy_tree(EXAMPLES, c)
    if postmail_in_bat:
        os.makedirs(os.path.join(c, "ICOM", "BAT"))
        os.rename(os.path.join(c, "ICOM", "POSTMAIL.BAT"),
                  os.path.join(c, "ICOM", "BAT", "POSTMAIL.BAT"))
    return c


def native(reference, case):
    """The native build on the same tree with the answers piped in: its output (standard
    output, then standard error, with DOS's line ends) and the tree after it."""
    with harness.temp_dir() as root:
        c = example_tree(root, case.postmail_in_bat)
        _, out, err = reference.run(case.args, os.path.join(c, "ICOM"), stdin=case.stdin,
                                    env={"HARVEX_DRIVE_C": c})
        return (out + err).replace(b"\n", b"\r\n"), harness.tree_of(c)


def typed(text):
    """The keys of a text typed and ended with Enter."""
    return list(text) + ["Return"]


def answer(prompt, key):
    """A key that answers a prompt: harvex echoes it (the native output holds the echo
    too); y clears the screen, any other key at help's More prompt ends its line."""
    return ("key", prompt, key)


def word(text):
    """A path typed at the POSTMAIL.BAT prompt, echoed with its Enter's line end."""
    return ("word", PATH_PROMPT, text.encode() + b"\r\n")


def interrupted(prompt):
    """A break at the prompt: ^C and a line end, and nothing after them."""
    return ("break", prompt, b"")


def console_view(output, answers):
    """The chunks that the console shows for the native output and what was answered at
    each of its prompts."""
    chunks = []
    rest = output
    for kind, prompt, value in answers:
        before, rest = split_after(rest, prompt)
        if kind == "break":
            return chunks + [before, BREAK_SHOWN]
        if kind == "word":
            chunks += [before, value]
            continue
        if rest[:1] != value:
            raise ValueError("the native build echoed %r for %r" % (rest[:1], value))
        chunks.append(before + value)
        rest = rest[1:]
        if value in b"yY":
            chunks.append(CLEAR)
        elif prompt == MORE:
            chunks.append(b"\r\n")
    return chunks + [rest]


class Case:
    """One run at the console: harvex's arguments, the keys typed (each once harvex waits
    for it), the native input that gives the same answers, what the console shows for
    each answer, and the errorlevel."""

    def __init__(self, name, args, keys, stdin, answers, level=0, postmail_in_bat=False,
                 input_file=False):
        self.name = name
        # Handle 0 a file that holds stdin, not the console, where no key is typed.
        self.input_file = stdin if input_file else None
        self.args = args
        self.keys = keys
        self.stdin = stdin
        self.answers = answers
        self.level = level
        self.postmail_in_bat = postmail_in_bat


SETUP = ["/s", "example.bif"]
HELP = ["/h"]
NOT_FOUND = "C:\\NONE.BAT"

CASES = [
    # Setup's question and the POSTMAIL.BAT prompt.
    Case("setup, the key y", SETUP, ["y"], b"y", [answer(QUESTION, b"y")]),
    Case("setup, the key n", SETUP, ["n"], b"n", [answer(QUESTION, b"n")]),
    Case("setup, a typed path", SETUP, ["y"] + typed(TYPED_PATH),
         b"y" + TYPED_PATH.encode() + b"\n", [answer(QUESTION, b"y"), word(TYPED_PATH)],
         postmail_in_bat=True),
    Case("setup, Enter and then a typed path", SETUP, ["y", "Return"] + typed(TYPED_PATH),
         b"y\n" + TYPED_PATH.encode() + b"\n",
         [answer(QUESTION, b"y"), word("\r\n" + TYPED_PATH)], postmail_in_bat=True),
    Case("setup, a path not found and then the right one", SETUP,
         ["y"] + typed(NOT_FOUND) + typed(TYPED_PATH),
         b"y" + NOT_FOUND.encode() + b" " + TYPED_PATH.encode() + b"\n",
         [answer(QUESTION, b"y"), word(NOT_FOUND), word(TYPED_PATH)], postmail_in_bat=True),
    Case("setup, a path mended with Backspace", SETUP,
         ["y"] + list(TYPED_PATH[:-5] + "K") + ["BackSpace"] + typed(TYPED_PATH[-5:]),
         b"y" + TYPED_PATH.encode() + b"\n", [answer(QUESTION, b"y"), word(TYPED_PATH)],
         postmail_in_bat=True),
    # The help pager.
    Case("help, y and then n", HELP, ["y", "n"], b"yn",
         [answer(MORE, b"y"), answer(MORE, b"n")]),
    Case("help, y and y", HELP, ["y", "y"], b"yy", [answer(MORE, b"y"), answer(MORE, b"y")]),
    # An arrow key is two bytes, 0 and its scan code: both are read, so that neither
    # answers a question nor goes into the path.
    Case("setup, an arrow key before a typed path", SETUP, ["y", "Down"] + typed(TYPED_PATH),
         b"y" + TYPED_PATH.encode() + b"\n", [answer(QUESTION, b"y"), word(TYPED_PATH)],
         postmail_in_bat=True),
    # The keys from a file while the output is the console: the line ends after a key as
    # the output is the console, whatever the input is.
    Case("help from a file of keys, y and then n", HELP, [], b"yn",
         [answer(MORE, b"y"), answer(MORE, b"n")], input_file=True),
]

# Ctrl-C at each prompt; DOSBox hands it on as the key 03h. Ctrl-Break (Ctrl with the
# Pause key, as on a PC's keyboard) is left out: DOSBox's keyboard sends Ctrl's scan code
# and the Pause key's (E1 1D 45, E1 9D C5), for which its BIOS calls no int 1Bh, sets no
# break flag and puts no key in the buffer, so neither DOS nor a program's handler of
# int 1Bh or int 23h is ever told of it. Measured with a program of its own on int 1Bh
# that counted its calls and read the keys: xdotool's ctrl+Break, ctrl+Pause,
# ctrl+Scroll_Lock and Break, and Ctrl held down while Pause was pressed, each gave no
# call, a break flag (0040:0071) of 0 and no key; the y typed after them came through.
LEFT_OUT = ["Ctrl-Break at each prompt: DOSBox's BIOS never makes a break of Ctrl with "
            "Pause (no int 1Bh, no key); it is a case in test_second_dos.py"]
for key, key_name in (("ctrl+c", "Ctrl-C"),):
    CASES += [
        Case("setup, %s at the question" % key_name, SETUP, [key], b"n",
             [interrupted(QUESTION)], level=1),
        Case("setup, %s at the path prompt" % key_name, SETUP, ["y", key], b"y",
             [answer(QUESTION, b"y"), interrupted(PATH_PROMPT)], level=1,
             postmail_in_bat=True),
        Case("help, %s at the More prompt" % key_name, HELP, [key], b"n",
             [interrupted(MORE)], level=1),
    ]


def run_at_console(display, tools, case):
    """Runs the case in DOSBox: the screen at the first wait for a key, the errorlevel and
    the last screen, the tree after it; or the reason why it could not be had."""
    with tempfile.TemporaryDirectory(prefix="harvex-console-") as root:
        c = example_tree(root, case.postmail_in_bat)
        console = Console(display, tools, root, case.args, case.input_file)
        try:
            first = console.wait_picture()
            for at, key in enumerate(case.keys):
                if at > 0:
                    console.wait_picture()
                console.press(key)
            level, final = console.finish(END_TIMEOUT)
            if level is None or final is None:
                return ("harvex did not end within %d s of its last key; the screen at its "
                        "last wait for a key (%d):\n%s" % (
                            END_TIMEOUT, console.pictures_taken(),
                            shown(console.last_picture())))
            return first, level, final, harness.tree_of(c), console.status
        except (TimeoutError, RuntimeError) as e:
            with open(os.path.join(root, "dosbox.log"), "rb") as f:
                return "%s; DOSBox said:\n%s" % (e, f.read().decode(errors="replace"))
        finally:
            console.close()


def check_case(check, display, tools, reference, case):
    started = time.monotonic()
    got = run_at_console(display, tools, case)
    print("%s: %.1f s" % (case.name, time.monotonic() - started))
    if isinstance(got, str):
        check.failures.append("%s: %s" % (case.name, got))
        return
    first, level, final, tree, status = got
    output, native_tree = native(reference, case)
    check_screen(check, case.name + ", at the first wait for a key",
                 screen_of([split_after(output, case.answers[0][1])[0]]), first)
    check_screen(check, case.name + ", at the end", screen_of(console_view(
        output, case.answers)), final)
    check.true("%s: %s, expected errorlevel %d" % (case.name, level, case.level),
               level == "errorlevel %d" % case.level)
    check.same_tree(case.name + ": ", native_tree, tree)
    check.equal(case.name + ": the runner's record (errorlevel, vectors not put back)",
                b"%d\r\n" % case.level, status)

def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    for tool in ("dosbox", "nasm", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            harness.skip("needs %s (Debian's %s)" % (tool, {
                "Xvfb": "xvfb"}.get(tool, tool)))
    reference = doskit.native_reference(args, program)
    check = harness.Checker()
    with tempfile.TemporaryDirectory(prefix="harvex-console-") as scratch:
        tools = os.path.join(scratch, "tools")
        os.makedirs(tools)
        subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(tools, "SCREEN.COM"),
                        os.path.join(HERE, "screen_dump.asm")], check=True)
        shutil.copy(harness.dos_runner(), os.path.join(tools, "RUN.COM"))
        shutil.copy(program.program, os.path.join(tools, "HARVEX.EXE"))
        display = Display(scratch)
        try:
            started = time.monotonic()
            for case in CASES:
                check_case(check, display, tools, reference, case)
            print("%d cases at the console in %.0f s" % (len(CASES),
                                                       time.monotonic() - started))
            for what in LEFT_OUT:
                print("left out: " + what)
        finally:
            display.close()
    check.finish()


if __name__ == "__main__":
    main()
