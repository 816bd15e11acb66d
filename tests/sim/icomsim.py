"""Runs an Icom script against a simulated board, in simulated time.

The script is read as DOS text and run line by line. Harvex never runs the scripts it
writes; the tests use this interpreter to show that a generated script does its job on
a board that behaves like the boards it is written for.

The language, as this interpreter reads it:

  ; text                        comment (also after a command, outside quotes)
  NAME:                         defines the label NAME (a comment may follow)
  capclose                      closes the open capture file
  capture "<file>"              opens a capture file
  send "<text>"                 sends the text to the board as one input line
  when                          clears every armed trigger
  when "<prompt>" "<text>"      arms a trigger that sends the text at each prompt
  when "<prompt>" LABEL         arms a trigger that goes on at the label
  waitfor "<text>" N LABEL      waits for the text; after N time units, goes to LABEL
  delay N                       lets N time units pass
  goto LABEL                    goes on at the label
  stamp "<text>"                writes the text into the log
  exit N                        ends the script with status N

Choices the language leaves open, as made here:

- Text: CR LF ends a line, a lone CR is dropped, Ctrl-Z ends the file. A line ending in
  LF alone, or a last line with no line end, is an error (the writer promises CR LF).
  Quoted texts have no escapes: a text runs to the next double quote. Labels and
  keywords are case-sensitive. A label defined twice is an error, since every jump to
  it would be ambiguous.
- The whole script is parsed before it runs, so a line that does not parse is an
  error even where the run would never reach it.
- Errors that end the run with ScriptError: a line that does not parse, a jump to an
  undefined label (found when the jump is taken), running off the end of the script,
  opening a capture while one is open, and a run that exceeds the time or step limit
  (a loop that never ends).
- Time is simulated and counted in whole units; waitfor and delay use the same unit.
  Commands other than waitfor and delay take no time. The board answers each input
  line after a fixed latency (one unit by default), so its answer arrives during the
  next waitfor or delay.
- Everything the board sends is written into the open capture file at the moment it
  arrives, whether or not a waitfor runs, so a capture holds all the board sends
  while it is open: echoes, more prompts and the closing prompt included. Capture
  files are opened for appending, with names relative to the capture directory. The
  call's own capture may be open when the script starts (capclose closes it; capclose
  with nothing open does nothing).
- Arriving text also goes into an input buffer. Only waitfor scans that buffer, so
  text that arrives during a delay, or before a waitfor starts, is scanned by the next
  waitfor; a trigger never fires during delay.
- Matching: the buffer is scanned character by character; at each character the
  waitfor text is tried first, then the armed triggers in the order they were armed.
  A text matches when the scanned stream (since the last match) ends with it; letter
  case counts; line breaks are ordinary characters. After any match the text up to and
  including it is consumed, and matching starts afresh behind it. An empty prompt or
  an empty waitfor text never matches; nor does one longer than 256 characters.
- A trigger stays armed after it fires, until a `when` alone clears it. A trigger
  that sends keeps the waitfor running with its deadline unchanged; a trigger with a
  label ends the waitfor and goes on at the label.
- send delivers the text as one line, as if Enter followed it.
- exit ends the run with the number given as the script's status.
"""

import os

CTRL_Z = "\x1a"

# Prompts and texts longer than this cannot match; configured values hold at most 99.
WINDOW = 256

# Far beyond any working run here (the longest waits are a few hundred units), and
# short enough that a loop that never ends is caught quickly.
DEFAULT_TIME_LIMIT = 20000
DEFAULT_STEP_LIMIT = 100000


class ScriptError(Exception):
    """The script is broken: it does not parse, jumps nowhere, or never ends."""


class Line:
    """One parsed script line."""

    def __init__(self, number, text, kind, args=()):
        self.number = number
        self.text = text
        self.kind = kind
        self.args = tuple(args)


def _tokens(text, number):
    """Splits a line into ('quoted', s) and ('word', s) tokens, dropping a comment."""
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \t":
            i += 1
        elif c == ";":
            break
        elif c == '"':
            end = text.find('"', i + 1)
            if end < 0:
                raise ScriptError("line %d: unterminated text: %r" % (number, text))
            tokens.append(("quoted", text[i + 1:end]))
            i = end + 1
            if i < len(text) and text[i] not in " \t;":
                raise ScriptError("line %d: text runs into a word: %r" % (number, text))
        else:
            start = i
            while i < len(text) and text[i] not in ' \t;"':
                i += 1
            tokens.append(("word", text[start:i]))
    return tokens


def _number(token, number, text):
    kind, value = token
    if kind != "word" or not value.isdigit():
        raise ScriptError("line %d: number expected: %r" % (number, text))
    return int(value)


def _label(token, number, text):
    kind, value = token
    if kind != "word" or value.endswith(":"):
        raise ScriptError("line %d: label expected: %r" % (number, text))
    return value


def _quoted(token, number, text):
    kind, value = token
    if kind != "quoted":
        raise ScriptError("line %d: quoted text expected: %r" % (number, text))
    return value


def parse_line(number, text):
    """Parses one line (without its line end) into a Line, or raises ScriptError."""
    tokens = _tokens(text, number)
    if not tokens:
        return Line(number, text, "blank")
    kind, word = tokens[0]
    rest = tokens[1:]

    def shape(*kinds):
        return len(rest) == len(kinds) and all(k == t[0] for k, t in zip(kinds, rest))

    if kind == "word" and word.endswith(":") and len(word) > 1 and not rest:
        return Line(number, text, "label", [word[:-1]])
    if kind != "word":
        raise ScriptError("line %d: command expected: %r" % (number, text))
    if word == "capclose" and not rest:
        return Line(number, text, "capclose")
    if word in ("capture", "send", "stamp") and shape("quoted"):
        return Line(number, text, word, [rest[0][1]])
    if word == "when" and not rest:
        return Line(number, text, "clear")
    if word == "when" and len(rest) == 2 and rest[0][0] == "quoted":
        if rest[1][0] == "quoted":
            return Line(number, text, "when_send", [rest[0][1], rest[1][1]])
        return Line(number, text, "when_goto", [rest[0][1], _label(rest[1], number, text)])
    if word == "waitfor" and len(rest) == 3:
        return Line(number, text, "waitfor", [_quoted(rest[0], number, text),
                                              _number(rest[1], number, text),
                                              _label(rest[2], number, text)])
    if word == "delay" and len(rest) == 1:
        return Line(number, text, "delay", [_number(rest[0], number, text)])
    if word == "goto" and len(rest) == 1:
        return Line(number, text, "goto", [_label(rest[0], number, text)])
    if word == "exit" and len(rest) == 1:
        return Line(number, text, "exit", [_number(rest[0], number, text)])
    raise ScriptError("line %d: cannot parse: %r" % (number, text))


def dos_lines(data):
    """Splits DOS text bytes into lines; a line not ending in CR LF is an error."""
    text = data.decode("latin-1")
    if CTRL_Z in text:
        text = text[:text.index(CTRL_Z)]
    if text == "":
        return []
    pieces = text.split("\n")
    if pieces[-1] != "":
        raise ScriptError("line %d has no line end: %r" % (len(pieces), pieces[-1]))
    lines = []
    for number, piece in enumerate(pieces[:-1], 1):
        if not piece.endswith("\r"):
            raise ScriptError("line %d ends in LF without CR: %r" % (number, piece))
        lines.append(piece.replace("\r", ""))
    return lines


class Script:
    """A parsed script: its lines and where each label stands."""

    def __init__(self, data):
        self.lines = [parse_line(n, t) for n, t in enumerate(dos_lines(data), 1)]
        self.labels = {}
        for index, line in enumerate(self.lines):
            if line.kind == "label":
                name = line.args[0]
                if name in self.labels:
                    raise ScriptError("line %d: label %s defined twice" % (line.number, name))
                self.labels[name] = index

    def target(self, name, line):
        if name not in self.labels:
            raise ScriptError("line %d: jump to undefined label %s" % (line.number, name))
        return self.labels[name]


class Result:
    """What one run left behind."""

    def __init__(self):
        self.status = None
        self.log = []          # stamped texts, in order
        self.sent = []         # (time, text) of every line sent to the board
        self.jumps = set()     # labels jumped to
        self.fired = set()     # script line numbers of when lines that fired
        self.exit_line = None  # script line number of the exit that ended the run
        self.time = 0


class Interpreter:
    """Runs one script against one board.

    The board needs a method receive(line) that returns the text it answers with
    (possibly empty).
    """

    def __init__(self, script, board, capture_dir, call_capture=None, latency=1,
                 time_limit=DEFAULT_TIME_LIMIT, step_limit=DEFAULT_STEP_LIMIT):
        self.script = script if isinstance(script, Script) else Script(script)
        self.board = board
        self.capture_dir = capture_dir
        self.latency = latency
        self.time_limit = time_limit
        self.step_limit = step_limit
        self.now = 0
        self.pending = []      # (arrival time, text), in order of arrival
        self.buffer = ""       # arrived text not yet scanned
        self.window = ""       # scanned text since the last match
        self.triggers = []     # armed when lines
        self.capture = None
        self.result = Result()
        if call_capture:
            self._open_capture(call_capture)

    # Board traffic.

    def _send(self, text):
        self.result.sent.append((self.now, text))
        answer = self.board.receive(text)
        if answer:
            self.pending.append((self.now + self.latency, answer))

    def _arrive(self, text):
        if self.capture:
            self.capture.write(text.encode("latin-1"))
        self.buffer += text

    def _deliver_until(self, moment):
        """Lets every answer due by moment arrive, without scanning."""
        while self.pending and self.pending[0][0] <= moment:
            when, text = self.pending.pop(0)
            self.now = max(self.now, when)
            self._arrive(text)
        self.now = max(self.now, moment)

    def _open_capture(self, name):
        if self.capture:
            raise ScriptError("capture %s opened while another capture is open" % name)
        path = os.path.join(self.capture_dir, name.replace("\\", "/"))
        self.capture = open(path, "ab")

    def _close_capture(self):
        if self.capture:
            self.capture.close()
            self.capture = None

    # Matching.

    def _scan(self, wanted):
        """Scans the buffer; returns ('match', None), ('goto', label) or None."""
        while self.buffer:
            c, self.buffer = self.buffer[0], self.buffer[1:]
            self.window = (self.window + c)[-WINDOW:]
            if wanted and self.window.endswith(wanted):
                self.window = ""
                return ("match", None)
            for line in self.triggers:
                prompt = line.args[0]
                if prompt and self.window.endswith(prompt):
                    self.window = ""
                    self.result.fired.add(line.number)
                    if line.kind == "when_goto":
                        return ("goto", line.args[1])
                    self._send(line.args[1])
                    break
        return None

    def _waitfor(self, wanted, limit):
        deadline = self.now + limit
        while True:
            outcome = self._scan(wanted)
            if outcome:
                return outcome
            if not self.pending or self.pending[0][0] > deadline:
                self._deliver_until(deadline)
                return ("timeout", None)
            when, text = self.pending.pop(0)
            self.now = max(self.now, when)
            self._arrive(text)

    # The run.

    def run(self):
        """Runs the script to its exit; returns a Result or raises ScriptError."""
        lines = self.script.lines
        index = 0
        steps = 0
        try:
            while True:
                steps += 1
                if steps > self.step_limit or self.now > self.time_limit:
                    raise ScriptError("the script runs on and on (time %d, %d steps)"
                                      % (self.now, steps))
                if index >= len(lines):
                    raise ScriptError("the script runs off its end")
                line = lines[index]
                index += 1
                kind, args = line.kind, line.args
                jump = None
                if kind == "capclose":
                    self._close_capture()
                elif kind == "capture":
                    self._open_capture(args[0])
                elif kind == "send":
                    self._send(args[0])
                elif kind == "clear":
                    self.triggers = []
                elif kind in ("when_send", "when_goto"):
                    self.triggers.append(line)
                elif kind == "waitfor":
                    outcome, label = self._waitfor(args[0], args[1])
                    if outcome == "goto":
                        jump = label
                    elif outcome == "timeout":
                        jump = args[2]
                elif kind == "delay":
                    self._deliver_until(self.now + args[0])
                elif kind == "goto":
                    jump = args[0]
                elif kind == "stamp":
                    self.result.log.append(args[0])
                elif kind == "exit":
                    self.result.status = args[0]
                    self.result.exit_line = line.number
                    return self.result
                if jump is not None:
                    index = self.script.target(jump, line)
                    self.result.jumps.add(jump)
        finally:
            self.result.time = self.now
            self._close_capture()


def run_script(data, board, capture_dir, **options):
    """Parses and runs script bytes; returns a Result or raises ScriptError."""
    return Interpreter(Script(data), board, capture_dir, **options).run()
