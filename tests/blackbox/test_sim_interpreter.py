"""Tests of the script interpreter and the simulated board, without the program.

The end-to-end tests trust these two to tell a working script from a broken one, so
here they run a hand-kept script, laid out as the program lays out its scripts, on
every scenario, and every broken copy of it must be caught. The program under test
is not used (--program is accepted and ignored).
"""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "sim"))
import harness  # noqa: E402
import icomsim  # noqa: E402
import refscript  # noqa: E402
import simrun  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def dos(*lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class ScriptedBoard:
    """Answers given input lines with given texts; anything else gets no answer."""

    def __init__(self, answers):
        self.answers = answers
        self.received = []

    def receive(self, line):
        self.received.append(line)
        answer = self.answers.get(line, "")
        return answer() if callable(answer) else answer


class Parsing(unittest.TestCase):
    def test_lines_that_parse(self):
        rows = [
            # (line, kind, arguments)
            ("; a comment", "blank", ()),
            ("", "blank", ()),
            ("START:", "label", ("START",)),
            ("CAPTURE_LOOP_7_3:      ; Handle any more prompts ", "label", ("CAPTURE_LOOP_7_3",)),
            ("CAPTURE_3_5:1:", "label", ("CAPTURE_3_5:1",)),
            ("capclose", "capclose", ()),
            ('capture "BLT-0.5"     ; Capture bulletin #5 ', "capture", ("BLT-0.5",)),
            ('send " "', "send", (" ",)),
            ('send ""', "send", ("",)),
            ('send "5 NS"   ; Send the capture command ', "send", ("5 NS",)),
            ("when", "clear", ()),
            ('when "More?" DELAY_5', "when_goto", ("More?", "DELAY_5")),
            ('when "Conference Command?" "A"', "when_send", ("Conference Command?", "A")),
            ('when "" ""', "when_send", ("", "")),
            ('waitfor "List Command?" 600 ERROR', "waitfor", ("List Command?", 600, "ERROR")),
            ('waitfor "$$$DUMMY$$$" 10 START_KLUDGE_LOOP', "waitfor",
             ("$$$DUMMY$$$", 10, "START_KLUDGE_LOOP")),
            ("delay 20", "delay", (20,)),
            ("goto CARRY_ON_12", "goto", ("CARRY_ON_12",)),
            ('stamp "It\'s a good thing; really"', "stamp", ("It's a good thing; really",)),
            ("exit 0     ; Return success ", "exit", (0,)),
        ]
        for text, kind, args in rows:
            with self.subTest(line=text):
                line = icomsim.parse_line(1, text)
                self.assertEqual((line.kind, line.args), (kind, args))

    def test_lines_that_do_not_parse(self):
        rows = [
            'waitfor "List Command?"  ERROR',    # empty timeout
            'waitfor "List Command?" 60',        # no label
            "delay ",                            # empty delay
            "delay x",
            'send "unterminated',
            "send 5",
            'send "a" "b"',
            'capture BLT-0.5',
            "capclose now",
            'when "More?"',
            'when "More?" DELAY_5 extra',
            "goto",
            "goto A B",
            "goto LABEL:",
            "exit",
            "Exit 0",                            # keywords are case-sensitive
            "frobnicate",
            '"text" alone',
            'send "a"b',
        ]
        for text in rows:
            with self.subTest(line=text):
                with self.assertRaises(icomsim.ScriptError):
                    icomsim.parse_line(1, text)

    def test_dos_text(self):
        self.assertEqual(icomsim.dos_lines(b"a\r\nb\r\n\x1agarbage"), ["a", "b"])
        self.assertEqual(icomsim.dos_lines(b"a\r\r\n"), ["a"])
        for data in (b"a\r\nb\n", b"a\r\nexit 0"):
            with self.subTest(data=data):
                with self.assertRaises(icomsim.ScriptError):
                    icomsim.dos_lines(data)

    def test_label_defined_twice(self):
        with self.assertRaises(icomsim.ScriptError):
            icomsim.Script(dos("A:", "A:", "exit 0"))


class Running(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="harvex-sim-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_lines(self, board, *lines, **options):
        return icomsim.run_script(dos(*lines), board, self.dir, **options)

    def test_errors_of_a_run(self):
        rows = [
            # (what, lines)
            ("jump to an undefined label", ["goto NOWHERE"]),
            ("timed-out wait to an undefined label", ['waitfor "x" 5 NOWHERE', "exit 0"]),
            ("running off the end", ['send "hello"']),
            ("a loop that never ends", ["LOOP:", 'send " "', 'waitfor "x" 10 LOOP']),
            ("a loop that takes no time", ["LOOP:", "goto LOOP"]),
            ("two captures open", ['capture "A"', 'capture "B"', "exit 0"]),
            ("trigger to an undefined label", ['when "hi" NOWHERE', 'send "x"',
                                               'waitfor "never" 5 DONE', "DONE:", "exit 0"]),
        ]
        for what, lines in rows:
            with self.subTest(what):
                board = ScriptedBoard({"x": "hi"})
                with self.assertRaises(icomsim.ScriptError):
                    self.run_lines(board, *lines)

    def test_waitfor_and_triggers(self):
        board = ScriptedBoard({"go": "junk More? ", "": "rest\r\nPrompt> "})
        result = self.run_lines(
            board,
            "when",
            'when "More?" ""',        # answers the more prompt and keeps waiting
            'when "" NOWHERE',        # an empty prompt never fires
            'send "go"',
            'waitfor "Prompt>" 5 FAIL',
            'stamp "ok"',
            "exit 0",
            "FAIL:",
            'stamp "fail"',
            "exit 0")
        self.assertEqual(result.log, ["ok"])
        self.assertEqual(board.received, ["go", ""])
        self.assertEqual(result.time, 2)

    def test_timeout_goes_to_the_label(self):
        result = self.run_lines(ScriptedBoard({}), 'waitfor "never" 7 LATE', "exit 1",
                                "LATE:", "exit 0")
        self.assertEqual((result.status, result.time), (0, 7))

    def test_text_before_a_wait_is_scanned_by_it_and_delay_fires_nothing(self):
        board = ScriptedBoard({"a": "More? "})
        result = self.run_lines(
            board, 'when "More?" MORE', 'send "a"', "delay 5", 'stamp "after delay"',
            'waitfor "never" 1 LATE', "exit 1", "MORE:", "exit 0", "LATE:", "exit 2")
        self.assertEqual((result.log, result.status), (["after delay"], 0))

    def test_when_alone_clears_the_triggers(self):
        board = ScriptedBoard({"a": "More? "})
        result = self.run_lines(board, 'when "More?" MORE', "when", 'send "a"',
                                'waitfor "never" 3 LATE', "MORE:", "exit 1", "LATE:", "exit 0")
        self.assertEqual(result.status, 0)

    def test_a_match_consumes_the_text(self):
        # One "More?" fires the first of two triggers for it, and only once.
        board = ScriptedBoard({"a": "More? "})
        result = self.run_lines(board, 'when "More?" "b"', 'when "More?" "c"', 'send "a"',
                                'waitfor "never" 3 LATE', "exit 1", "LATE:", "exit 0")
        self.assertEqual((result.status, board.received), (0, ["a", "b"]))

    def test_the_wait_is_tried_before_the_triggers(self):
        board = ScriptedBoard({"a": "More? "})
        result = self.run_lines(board, 'when "More?" MORE', 'send "a"',
                                'waitfor "More?" 3 LATE', "exit 0", "MORE:", "LATE:", "exit 1")
        self.assertEqual(result.status, 0)

    def test_capture_holds_everything_sent_while_open(self):
        board = ScriptedBoard({"show": "one\r\ntwo\r\nEnd> ", "bye": "after\r\n"})
        self.run_lines(board, "capclose", 'capture "BLT-0.1"', 'send "show"', 'waitfor "End>" 5 X',
                       "capclose", 'send "bye"', "delay 3", "capclose", "X:", "exit 0",
                       call_capture="CALL.CAP")
        with open(os.path.join(self.dir, "BLT-0.1"), "rb") as f:
            self.assertEqual(f.read(), b"one\r\ntwo\r\nEnd> ")
        with open(os.path.join(self.dir, "CALL.CAP"), "rb") as f:
            self.assertEqual(f.read(), b"")


def expected_set(scenario):
    """The bulletins the program puts in its set, for the hand-kept script."""
    plain = [e for e in scenario.new + scenario.include.split() if ":" not in e]
    excluded = scenario.exclude.split()
    return sorted({e for e in plain if e not in excluded}, key=lambda e: e.encode())


def reference_script(scenario, config):
    if scenario.outcome == "no-news":
        return refscript.write_no_news()
    entries = [tuple(e.split(":", 1)) for e in scenario.include.split() if ":" in e]
    return refscript.write_script(config, expected_set(scenario), entries)


class Scenarios(unittest.TestCase):
    """The hand-kept script works on every scenario, and no broken copy passes."""

    def test_every_scenario(self):
        bif = simrun.read_key_values(os.path.join(EXAMPLES, "ICOM", "BIF", "EXAMPLE.BIF"))
        config = dict(bif, capfile="CAPTURE.CAP", lnbc="A", bcmd="B Q", bltp="List Command?",
                      lcmd="% NS", delay="20", timeout="600")
        for scenario in simrun.SCENARIOS:
            with self.subTest(scenario.name), tempfile.TemporaryDirectory() as tmp:
                table = simrun.board_table(bif, scenario)
                harness.write(tmp, "CAPTURE.CAP", b"")
                script = reference_script(scenario, config)
                result, wrong = simrun.run_and_check(script, scenario, table, tmp, "CAPTURE.CAP")
                self.assertEqual(wrong, [])
                tried, survivors = simrun.surviving_mutants(script, result, scenario, table,
                                                            tmp, "CAPTURE.CAP")
                self.assertEqual(survivors, [])
                self.assertGreater(tried, 0 if scenario.outcome == "no-news" else 2)


if __name__ == "__main__":
    harness.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=1)
