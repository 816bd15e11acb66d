"""A simulated bulletin board, described by a small table, for the script interpreter.

The board reads one input line at a time (what the script sends) and answers with the
text it would send back: an echo of the line, then whatever the line leads to, ending
in the prompt of the place it is in. Input it does not know makes it show its prompt
again. Its places: the main board, conferences, the bulletin menu of either, a
bulletin being displayed (paused at a more prompt every few lines), the scan-message
and pause prompts met on the way into a conference, and doors, each left with its own
command.

How it takes input, where a real board could differ: every line is echoed, followed
by CR LF. A command is compared whole and with its letter case. A blank line (empty
or spaces only) leaves the bulletin menu for the place it was opened from, as "just
Enter quits" menus do; the scripts' blank-line loops rely on that to get out of the
menu. At a more prompt any line shows the next page. A prompt met on joining a
conference takes its answer (compared without letter case or surrounding spaces),
or, when the table gives None, any line. When a bulletin ends, an empty line and the
bulletin prompt follow; a bulletin that fills its last page exactly shows no more
prompt.

A table is a dict; DEFAULTS shows every key. Bulletins are given per area ("0" is the
main board, any other key a conference) as {identifier: number of lines}; each line of
a bulletin reads "Bulletin <area>.<id> line <k> of <n>", so a capture can be checked
for whole bulletins with bulletin_lines().
"""

import copy
import re

CRLF = "\r\n"

DEFAULTS = {
    "main_prompt": "Main Board Command? ",
    "conference_prompt": "Conference Command? ",
    "bulletin_prompt": "List Command? ",
    "more_prompt": "More? ",
    "page": 4,                        # bulletin lines shown before each more prompt
    "bulletin_command": "B Q",        # opens the bulletin menu of the current area
    "list_command": "% NS",           # shows one bulletin; % is the identifier
    "conference_command": "J %",      # joins a conference; % is the conference
    "leave_conference": "A",          # back to the main board
    # Prompts met on joining a conference, in order, each with the answer it takes
    # (None: any line goes on). Per conference in "joins", else this list.
    "join_prompts": [("Scan for new messages? ", "N")],
    "joins": {},
    # Doors: name -> (prompt, command that leaves, place it leaves to).
    "doors": {
        "mail": ("Mail Door Command? ", "Q", "main"),
        "bank": ("Bank Command? ", "G", "main"),
    },
    "bulletins": {"0": {}},
    "new": [],                        # identifiers listed on the new-bulletin line
    "new_marker": "New Bulletin(s):",
    "start": "main",                  # "main", "conference <c>", or a door name
    # The board falls silent after showing this (area, identifier), never returning
    # to its bulletin prompt.
    "hang_after": None,
    # The prompt the bulletin menu really shows, if it differs from bulletin_prompt.
    "menu_prompt_shown": None,
}


def make_table(**changes):
    """Returns the default table with the given keys replaced."""
    table = copy.deepcopy(DEFAULTS)
    table.update(changes)
    return table


def _template_match(template, text):
    """Returns what stands for % when text fits the template, else None."""
    if "%" not in template:
        return None
    before, after = template.split("%", 1)
    if text.startswith(before) and text.endswith(after) and len(text) > len(before) + len(after):
        return text[len(before):len(text) - len(after)]
    return None


def bulletin_text_lines(area, identifier, count):
    """The lines of one bulletin, as the board shows them."""
    return ["Bulletin %s.%s line %d of %d" % (area, identifier, k, count)
            for k in range(1, count + 1)]


_BULLETIN_LINE = re.compile(r"Bulletin (\S+)\.(\S+) line (\d+) of (\d+)")


def bulletin_lines(text):
    """Every bulletin line found in a captured text, in order."""
    return [m.group(0) for m in _BULLETIN_LINE.finditer(text)]


class Board:
    """One board, in one place, answering one input line at a time."""

    def __init__(self, table):
        self.t = table
        self.place = None
        self.shown = []          # (area, identifier) of every bulletin displayed whole
        start = table["start"]
        if start == "main":
            self.place = ("main",)
        elif start.startswith("conference "):
            self.place = ("conference", start.split(" ", 1)[1])
        else:
            self.place = ("door", start)

    def login_text(self):
        """What the call showed before the script ran: the new-bulletin line and a prompt."""
        new = " ".join(self.t["new"])
        return ("Welcome to the simulated board" + CRLF + self.t["new_marker"] + " " + new
                + CRLF + self.prompt())

    def prompt(self):
        t = self.t
        kind = self.place[0]
        if kind == "main":
            return t["main_prompt"]
        if kind == "conference":
            return t["conference_prompt"]
        if kind == "menu":
            return t["menu_prompt_shown"] or t["bulletin_prompt"]
        if kind == "more":
            return t["more_prompt"]
        if kind == "join":
            return self._join_prompts(self.place[1])[self.place[2]][0]
        if kind == "door":
            return t["doors"][self.place[1]][0]
        return ""

    def _join_prompts(self, conference):
        return self.t["joins"].get(conference, self.t["join_prompts"])

    def _area(self):
        return "0" if self.place[0] == "main" else self.place[1]

    def _enter_conference(self, conference):
        if self._join_prompts(conference):
            self.place = ("join", conference, 0)
        else:
            self.place = ("conference", conference)

    def _show_page(self, area, identifier, start):
        """Shows the bulletin from line start; returns the text and moves on."""
        count = self.t["bulletins"][area][identifier]
        lines = bulletin_text_lines(area, identifier, count)
        page = lines[start:start + self.t["page"]]
        text = "".join(line + CRLF for line in page)
        shown_to = start + len(page)
        if shown_to < count:
            self.place = ("more", area, identifier, shown_to)
            return text
        self.shown.append((area, identifier))
        if self.t["hang_after"] == (area, identifier):
            self.place = ("dead",)
            return text
        self.place = ("menu", area)
        return text + CRLF

    def receive(self, line):
        """Takes one input line; returns the board's answer."""
        if self.place[0] == "dead":
            return ""
        answer = line + CRLF + self._act(line)
        if self.place[0] == "dead":
            return answer
        return answer + self.prompt()

    def _act(self, line):
        t = self.t
        kind = self.place[0]
        word = line.strip()
        if kind in ("main", "conference"):
            if line == t["bulletin_command"]:
                self.place = ("menu", self._area())
                return ""
            if kind == "conference" and line == t["leave_conference"]:
                self.place = ("main",)
                return ""
            conference = _template_match(t["conference_command"], line)
            if conference is not None:
                if conference in t["bulletins"] and conference != "0":
                    self._enter_conference(conference)
                    return "Joining conference " + conference + CRLF
                return "No such conference" + CRLF
            return ""
        if kind == "menu":
            area = self.place[1]
            if word == "":
                self.place = ("main",) if area == "0" else ("conference", area)
                return ""
            identifier = _template_match(t["list_command"], line)
            if identifier is None:
                return ""
            if identifier not in t["bulletins"][area]:
                return "Bulletin " + identifier + " does not exist" + CRLF
            return self._show_page(area, identifier, 0)
        if kind == "more":
            return self._show_page(self.place[1], self.place[2], self.place[3])
        if kind == "join":
            conference, step = self.place[1], self.place[2]
            prompts = self._join_prompts(conference)
            wanted = prompts[step][1]
            if wanted is not None and word.upper() != wanted.upper():
                return ""
            if step + 1 < len(prompts):
                self.place = ("join", conference, step + 1)
            else:
                self.place = ("conference", conference)
            return ""
        if kind == "door":
            prompt, leave, to = t["doors"][self.place[1]]
            if line == leave:
                if to == "main":
                    self.place = ("main",)
                elif to.startswith("conference "):
                    self.place = ("conference", to.split(" ", 1)[1])
                else:
                    self.place = ("door", to)
            return ""
        return ""
