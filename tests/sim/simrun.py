"""Scenarios of whole calls, the checks of what a script captured, and broken copies of it.

A scenario is a board (a table for board.py), the new bulletins its call lists, the
include and exclude values of the configuration, and what the script must capture.
check_run() compares a finished run with that; mutants() breaks a working script in
one place at a time (a label renamed, a when line dropped) so that a test can show
that the checks notice.
"""

import os
import re

import board as boardsim
import icomsim

SUCCESS = "Harvex V 1.5 by Tarnwick captured %d bulletin(s)."
FAILURE = ["Harvex V 1.5 by Tarnwick was a whopping failure!",
           "It's a good thing I'm not paying for this junk!!!"]
NO_NEWS = "Harvex V 1.5 by Tarnwick didn't find any new bulletins."


class Scenario:
    def __init__(self, name, board=None, new=(), include="5", exclude="2 4", plain=(),
                 conference=(), outcome="success", also_captured=()):
        self.name = name
        self.board = board or {}
        self.new = list(new)
        self.include = include
        self.exclude = exclude
        self.plain = list(plain)                 # bulletins captured, in script order
        self.conference = list(conference)       # (conference, bulletin) entries
        self.outcome = outcome                   # "success", "failure" or "no-news"
        self.also_captured = list(also_captured)  # (area, b) captured before a failure

    def captured(self):
        """(area, bulletin) of every file the script must leave."""
        return [("0", b) for b in self.plain] + self.conference + self.also_captured


# Bulletins of the main board: 3 needs several more prompts, 5 none, 7 fills one page
# exactly, 10 and 12 run long; 2 and 4 are excluded by the setup's defaults.
MAIN_BULLETINS = {"2": 3, "3": 9, "4": 2, "5": 2, "7": 4, "10": 13, "12": 6}
CONFERENCES = {"7": {"3": 6, "1": 2}, "9": {"1": 5, "3": 1}}
PAUSE_JOIN = "with-pause"


def _bulletins():
    areas = {"0": dict(MAIN_BULLETINS)}
    areas.update({c: dict(b) for c, b in CONFERENCES.items()})
    return areas


SCENARIOS = [
    Scenario("main-board", new=["3", "7"], plain=["3", "5", "7"]),
    Scenario("starts-in-conference", board={"start": "conference 9", "joins": {"7": PAUSE_JOIN}},
             new=["3"], include="5 7:3", plain=["3", "5"], conference=[("7", "3")]),
    Scenario("mail-door", board={"start": "mail", "door_to": {"mail": "conference 7"}},
             new=["12", "4"], include="  7:1 5 9:3  ", plain=["12", "5"],
             conference=[("7", "1"), ("9", "3")]),
    Scenario("bank-door", board={"start": "bank"}, new=["10", "2", "5"], include="5",
             plain=["10", "5"]),
    Scenario("conference-only", board={"joins": {"9": []}}, new=["2"], include="9:1",
             conference=[("9", "1")]),
    Scenario("no-news", new=["2", "4"], include="", outcome="no-news"),
    Scenario("bulletin-prompt-never-returns", board={"hang_after": ("0", "3")}, new=["3", "7"],
             outcome="failure", also_captured=[("0", "3")]),
    Scenario("menu-prompt-differs", board={"menu_prompt_shown": "Bulletin Menu: "}, new=["3"],
             outcome="failure"),
]


def read_key_values(path):
    """The quoted values of key="value" lines of a DOS text file, by key."""
    values = {}
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").split("\r\n"):
            match = re.match(r'([a-z]+)="([^"]*)"?', line)
            if match and match.group(1) not in values:
                values[match.group(1)] = match.group(2)
    return values


def board_table(bif, scenario):
    """The board a BIF describes, with the scenario's changes.

    The prompts, answers and commands come from the BIF; the bulletin command, menu
    prompt and list command are those setup configures for every board.
    """
    join = [(bif["scap"] + " ", bif["scac"])] if bif["scap"] else []
    pause = join + ([(bif["paup"] + " ", None)] if bif["paup"] else [])
    changes = dict(scenario.board)
    joins = {c: pause if v == PAUSE_JOIN else v for c, v in changes.pop("joins", {}).items()}
    door_to = changes.pop("door_to", {})
    doors = {"mail": (bif["mmnp"] + " ", bif["lmmc"], door_to.get("mail", "main")),
             "bank": (bif["bmnp"] + " ", bif["lbmc"], door_to.get("bank", "main"))}
    table = boardsim.make_table(
        main_prompt=bif["mnap"] + " ", conference_prompt=bif["mnbp"] + " ",
        more_prompt=bif["morp"] + " ", conference_command=bif["facc"], join_prompts=join,
        joins=joins, doors=doors, bulletins=_bulletins(), new=scenario.new,
        bulletin_command="B Q", bulletin_prompt="List Command? ", list_command="% NS",
        leave_conference="A")
    table.update(changes)
    return table


def blt_files(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith("BLT-"))


def check_run(scenario, table, result, capture_dir, call_capture):
    """Returns a list of what is wrong with a finished run (empty when all is well)."""
    wrong = []
    if result.status != 0:
        wrong.append("the script ended with status %r, not 0" % result.status)
    if scenario.outcome == "success":
        expected_log = [SUCCESS % (len(scenario.plain) + len(scenario.conference))]
    elif scenario.outcome == "no-news":
        expected_log = [NO_NEWS]
    else:
        expected_log = FAILURE
    if result.log != expected_log:
        wrong.append("log %r, expected %r" % (result.log, expected_log))
    expected_files = sorted("BLT-%s.%s" % pair for pair in scenario.captured())
    if blt_files(capture_dir) != expected_files:
        wrong.append("capture files %r, expected %r" % (blt_files(capture_dir), expected_files))
    for area, b in scenario.captured():
        path = os.path.join(capture_dir, "BLT-%s.%s" % (area, b))
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            got = boardsim.bulletin_lines(f.read().decode("latin-1"))
        want = boardsim.bulletin_text_lines(area, b, table["bulletins"][area][b])
        if got != want:
            wrong.append("BLT-%s.%s holds %r, expected the whole bulletin %r"
                         % (area, b, got, want))
    if call_capture:
        with open(os.path.join(capture_dir, call_capture), "rb") as f:
            leaked = boardsim.bulletin_lines(f.read().decode("latin-1"))
        if leaked:
            wrong.append("%s took bulletin lines %r" % (call_capture, leaked))
    return wrong


def clear_captures(capture_dir):
    for name in blt_files(capture_dir):
        os.remove(os.path.join(capture_dir, name))


def run_and_check(script, scenario, table, capture_dir, call_capture):
    """Runs the script on a fresh board; returns (result or None, list of faults)."""
    clear_captures(capture_dir)
    board = boardsim.Board(table)
    try:
        result = icomsim.run_script(script, board, capture_dir, call_capture=call_capture)
    except icomsim.ScriptError as error:
        return None, ["the script failed: %s" % error]
    return result, check_run(scenario, table, result, capture_dir, call_capture)


def _lines(script):
    return script.decode("latin-1").split("\r\n")


def mutants(script, result):
    """Copies of the script broken in one place, each with a description.

    Only places the working run used are broken: every label it jumped to is renamed
    where it is defined, every when line that fired is dropped, and so is the exit line
    that ended the run. A when line that
    sends a blank line is left alone: while it waits, the script's loop keeps sending
    a blank line anyway, so dropping it changes nothing a board can tell.
    """
    lines = _lines(script)
    parsed = icomsim.Script(script).lines
    out = []
    for line in parsed:
        index = line.number - 1
        if line.kind == "label" and line.args[0] in result.jumps:
            name = line.args[0]
            broken = list(lines)
            broken[index] = broken[index].replace(name + ":", name + "_RENAMED:", 1)
            out.append(("label %s renamed" % name, "\r\n".join(broken).encode("latin-1")))
        elif (line.kind.startswith("when_") and line.number in result.fired
              or line.kind == "exit" and line.number == result.exit_line):
            if line.kind == "when_send" and line.args[1].strip() == "":
                continue
            broken = lines[:index] + lines[index + 1:]
            out.append(("line %d dropped: %s" % (line.number, lines[index].split("   ")[0]),
                        "\r\n".join(broken).encode("latin-1")))
    return out


def surviving_mutants(script, result, scenario, table, capture_dir, call_capture):
    """Runs every mutant; returns (number tried, descriptions of those not caught)."""
    survivors = []
    tried = mutants(script, result)
    for description, broken in tried:
        _, wrong = run_and_check(broken, scenario, table, capture_dir, call_capture)
        if not wrong:
            survivors.append(description)
    return len(tried), survivors
