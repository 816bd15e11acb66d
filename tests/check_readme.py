#!/usr/bin/env python3
"""What the README shows in its code exists as shown: the files and folders of the
repository, the build folders, the CMake presets, targets and options, and the sections
that its links lead to.

The code is every indented or fenced block and every `inline` span. In it:
- a path whose first part is an entry of the repository's top folder (src/, tests/,
  examples/, .ci/, README.md, ...) must exist; <name> stands for any one name and * is a
  wildcard; one that ends in / must be a folder, and one that starts a command must be
  executable;
- a path whose first part is a build folder (build, build-win, ...) must start in one that
  the README makes with -B or that a preset makes;
- any other relative path of a file or folder (a name with an extension, or a folder
  path; after cd, and what cp copies, any name) must start in a folder of the example
  tree (ICOM, SCR, BIF, in any letter case), in one that a command of the README makes
  (cp, xcopy, Copy-Item, mkdir, unzip), or in ..; absolute paths, DOS paths (C:\\...,
  \\ICOM) and paths that hold a variable ($HOME, %CD%, ~) are outside the repository and
  left alone;
- a preset after --preset must be one of CMakePresets.json, of the kind the command takes
  (cmake: configure, cmake --build: build, ctest: test);
- a target after --target must be one that the CMake files define;
- an option -DNAME=... must be one that the CMake files define (option or cache variable),
  or one of CMake's own (CMAKE_..., BUILD_TESTING);
- a link [text](#anchor) must lead to a heading;
- in "Messages and how to mend them", every line of a message that a table row quotes (its
  first column, lines separated by " / ") must be the program's: the example names in it
  (board.bif, C:\\ICOM\\SCR\\harvex.scr, a key such as exclude, ...) stand for the
  names the program puts in, and each text between them must be in one line of a string
  of the program's sources.
Usage: check_readme.py [README]   (the repository's README.md by default)
"""

import glob
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_FOLDER = re.compile(r"^build(-[A-Za-z0-9_]+)?$")
# Targets that CMake's generators make by themselves.
BUILTIN_TARGETS = {"all", "clean", "install", "test", "package", "help", "preinstall"}
OPERATORS = {"&&", "||", ";", "|", "(", ")"}
# Commands whose words name folders or files even without a slash: the folder to go to,
# and what is copied (the last word of a copy is the copy, which the command makes).
CHANGES = ("cd", "Set-Location")
COPIES = ("cp", "xcopy", "Copy-Item")


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


def code_pieces(text):
    """(line number, code, whether it is a line of a block) for every line of a code block
    and every inline code span."""
    pieces = []
    lines = text.split("\n")
    fenced = False
    in_block = False
    previous_blank = True
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            previous_blank = False
            continue
        if fenced:
            pieces.append((number, line, True))
            continue
        blank = line.strip() == ""
        indented = line.startswith("    ")
        if indented and (in_block or previous_blank):
            in_block = True
            pieces.append((number, line, True))
        elif not blank:
            in_block = False
            for span in re.findall(r"`([^`]+)`", line):
                pieces.append((number, span, False))
        previous_blank = blank
    return pieces


def split_words(code):
    """The words of a line of code, with shell operators standing alone."""
    code = re.sub(r"(&&|\|\||[;|()])", r" \1 ", code)
    words = []
    for word in code.split():
        # A comment runs to the end of the line.
        if word.startswith("#"):
            break
        if word not in OPERATORS:
            word = word.strip("\"'")
        if word:
            words.append(word)
    return words


def commands(words):
    """The words split into commands at the shell's operators."""
    command = []
    for word in words:
        if word in OPERATORS:
            if command:
                yield command
            command = []
        else:
            command.append(word)
    if command:
        yield command


def cmake_files():
    for top, dirs, names in os.walk(ROOT):
        dirs[:] = [d for d in dirs
                   if not BUILD_FOLDER.match(d) and d not in (".git", "__pycache__")]
        for name in names:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(top, name), encoding="utf-8") as f:
                    yield f.read()


def defined_targets_and_options():
    targets, options = set(BUILTIN_TARGETS), set()
    for text in cmake_files():
        targets.update(re.findall(
            r"\badd_(?:executable|library|custom_target)\(\s*([A-Za-z0-9_.+-]+)", text))
        options.update(re.findall(r"\boption\(\s*([A-Za-z0-9_]+)", text))
        options.update(re.findall(r"\bset\(\s*([A-Za-z0-9_]+)\b[^)]*\bCACHE\b", text))
    return targets, options


def presets():
    data = json.loads(read("CMakePresets.json"))
    kinds = {kind: {p["name"] for p in data.get(kind + "Presets", [])}
             for kind in ("configure", "build", "test")}
    folders = set()
    for preset in data.get("configurePresets", []):
        folder = preset.get("binaryDir", "").replace("${sourceDir}/", "")
        if folder:
            folders.add(folder.split("/")[0])
    return kinds, folders


def heading_anchors(text):
    anchors = set()
    for line in text.split("\n"):
        match = re.match(r"^#{1,6}\s+(.*)$", line)
        if match:
            title = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower())
            anchors.add(title.replace(" ", "-"))
    return anchors


def outside_repository(word):
    """Paths that name something of the host or of a DOS tree, not of the repository."""
    return (word.startswith(("/", "\\", "-", "~", "<", ">")) or re.match(r"^[A-Za-z]:", word)
            or any(mark in word for mark in ("$", "%", "://", "=")))


# The most columns of a line that an 80-column screen shows without wrapping it.
SCREEN_WIDTH = 79
# The section whose tables quote the program's messages, and the sources they come from.
MESSAGES_HEADING = "## Messages and how to mend them"
MESSAGE_SOURCES = ("src/base", "src/config", "src/select", "src/setup", "src/driver",
                   "src/platform")
# What a message row shows in the place of a name that the program puts in: the example
# tree's files, paths, label and drive, a drive's folder, and the keys of the files read.
KEYS = ("version capfile scrdir desc scac pauc nomc scap paup morp mnap mnbp lnbc lmmc mmnp "
        "facc lbmc bmnp srch bcmd bltp lcmd include exclude delay timeout mnam first").split()
EXAMPLE_NAMES = re.compile("|".join([
    r"C:\\ICOM\\SCR\\harvex\.scr", r"C:\\ICOM\\CAPTURE\.CAP", r"/home/me/dos/[a-z]",
    r"HARVEX_DRIVE_C", r"(?<=[Dd]rive )C(?=:)", r"\b(?:board\.bif|icom\.ini|ICOM\.INI|"
    r"harvex\.ini|HARVEX\.INI|postmail\.bat|EXAMPLE|boards)\b",
    r"\b(?:%s)\b" % "|".join(KEYS)]))


def string_literals(code):
    """The string literals of C++ code, adjacent ones joined as the compiler joins them,
    each with its escapes read."""
    literals, current, at = [], None, 0
    token = re.compile(r'//[^\n]*|/\*.*?\*/|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)*\'|\s+|.',
                       re.S)
    escapes = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}
    for match in token.finditer(code):
        text = match.group(0)
        if match.group(1) is not None:
            value = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(1)),
                           match.group(1))
            current = value if current is None else current + value
        elif text.isspace() or text.startswith(("//", "/*")):
            continue
        elif current is not None:
            literals.append(current)
            current = None
    if current is not None:
        literals.append(current)
    return literals


def message_lines():
    """Every line of every string of the sources that write the program's messages."""
    lines = set()
    for folder in MESSAGE_SOURCES:
        for path in glob.glob(os.path.join(ROOT, folder, "*.cc")):
            with open(path, encoding="utf-8") as f:
                for literal in string_literals(f.read()):
                    lines.update(literal.split("\n"))
    return lines


def message_faults(text):
    """The quoted message lines of the README's message tables that the program does not
    write, or that are wider than an 80-column screen takes."""
    lines = text.split("\n")
    if MESSAGES_HEADING not in lines:
        return ["README has no section %r" % MESSAGES_HEADING], 0
    start = lines.index(MESSAGES_HEADING)
    written = message_lines()
    faults, checked = [], 0
    for number in range(start + 1, len(lines)):
        line = lines[number]
        if line.startswith("## "):
            break
        if not line.startswith("| `"):
            continue
        first = line.split(" | ")[0][2:]
        for quoted in re.findall(r"`([^`]+)`", first):
            checked += 1
            # With the example's names a message line fits an 80-column screen.
            if len(quoted) > SCREEN_WIDTH:
                faults.append("README line %d: %d columns with the example's names: %r"
                              % (number + 1, len(quoted), quoted))
            for piece in EXAMPLE_NAMES.split(quoted):
                if piece and not any(piece in each for each in written):
                    faults.append("README line %d: the program writes no %r (in %r)"
                                  % (number + 1, piece, quoted))
    return faults, checked


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    pieces = code_pieces(text)
    top = {name for name in os.listdir(ROOT)
           if not BUILD_FOLDER.match(name) and name not in (".git", "__pycache__")}
    targets, options = defined_targets_and_options()
    preset_names, made = presets()
    example_folders = {name.upper() for _, dirs, _ in os.walk(os.path.join(ROOT, "examples"))
                       for name in dirs}
    faults = []
    checked = 0

    # The folders that the README's commands make, wherever they stand in it.
    for _, code, _ in pieces:
        for command in commands(split_words(code)):
            for i, word in enumerate(command):
                if word == "-B" and i + 1 < len(command):
                    made.add(command[i + 1].split("/")[0])
            if command[0] in COPIES + ("mkdir",) and len(command) > 1:
                made.add(command[-1].replace("\\", "/").split("/")[0])
            if command[0] == "unzip" and len(command) > 1:
                made.add(os.path.basename(command[-1])[:-len(".zip")])

    for number, code, in_block in pieces:
        for command in commands(split_words(code)):
            kind = ("test" if command[0] == "ctest"
                    else "build" if "--build" in command else "configure")
            named = set()
            if command[0] in CHANGES:
                named = set(range(1, len(command)))
            elif command[0] in COPIES:
                named = set(range(1, len(command) - 1))
            for i, word in enumerate(command):
                where = "README line %d: " % number
                if word.startswith("--preset"):
                    name = word.partition("=")[2] or (command[i + 1] if i + 1 < len(command)
                                                      else "")
                    checked += 1
                    if name not in preset_names[kind]:
                        faults.append(where + "no %s preset %r in CMakePresets.json"
                                      % (kind, name))
                    continue
                if word == "--target":
                    for name in command[i + 1:]:
                        if name.startswith("-"):
                            break
                        checked += 1
                        if name not in targets:
                            faults.append(where + "no CMake target %r" % name)
                    continue
                if word.startswith("-D") and "=" in word:
                    name, _, value = word[2:].partition("=")
                    checked += 1
                    if not (name in options or name.startswith("CMAKE_")
                            or name == "BUILD_TESTING"):
                        faults.append(where + "no CMake option or cache variable %r" % name)
                    continue
                if outside_repository(word):
                    continue
                relative = word.replace("\\", "/")
                while relative.startswith("./"):
                    relative = relative[2:]
                first = relative.split("/")[0]
                if first in top:
                    checked += 1
                    pattern = re.sub(r"<[^<>/]+>", "*", relative)
                    found = glob.glob(os.path.join(ROOT, pattern))
                    if relative.endswith("/"):
                        found = [f for f in found if os.path.isdir(f)]
                    if not found:
                        faults.append(where + "%s is not in the repository" % word)
                    elif in_block and i == 0 and not relative.endswith("/") and not all(
                            os.access(f, os.X_OK) for f in found):
                        faults.append(where + "%s starts a command but is not executable"
                                      % word)
                elif BUILD_FOLDER.match(first):
                    checked += 1
                    if first not in made:
                        faults.append(where + "%s is in a build folder that no command of the "
                                      "README makes" % word)
                elif i in named or (
                        "/" in relative and re.search(r"/$|\.[A-Za-z0-9]+$|/.*/", relative)):
                    checked += 1
                    if first != ".." and first.upper() not in example_folders \
                            and first not in made:
                        faults.append(where + "%s is neither in the repository, nor in a build "
                                      "folder, the example tree, or a folder that a command "
                                      "of the README makes" % word)

    anchors = heading_anchors(text)
    for number, line in enumerate(text.split("\n"), 1):
        for anchor in re.findall(r"\]\(#([^)]+)\)", line):
            checked += 1
            if anchor not in anchors:
                faults.append("README line %d: no heading for the link #%s" % (number, anchor))

    found, messages = message_faults(text)
    faults += found
    checked += messages

    if faults:
        sys.stderr.write("\n".join(faults) + "\n")
        sys.exit(1)
    print("ok: %d names in the README's code and links found" % checked)


if __name__ == "__main__":
    main()
