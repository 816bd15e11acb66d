#!/usr/bin/env python3
"""Checks the packages that cpack made: the Debian package, the Windows zip and the DOS zip.

For the .deb: its file list, its control fields, a stripped binary, the manual page, the
copyright file and the README as the sources hold them, the example DOS tree, no error
from lintian, and the program, unpacked into a scratch root with dpkg -x, showing the first
help screen. For the zip: its file list, the README, the copyright file and the example
tree as DOS text (CR LF), the manual as plain text, and harvex.exe showing the same help
screen under Wine. For the DOS zip: its file list at its top, every name 8.3 in capitals,
every text file with CR LF line ends and lines of at most 78 columns, as DOS's TYPE shows
them, and none pointing to a part that is not in the zip (the README's sections, a link, a
section of the file that it does not have); README.TXT the DOS guide as packaging holds it,
the licence and the example tree, the manual as plain text, and HARVEX.EXE showing the
help screen in DOSBox (the tests' launcher dosbox). With each package, the README's demo is run
on a scratch copy of the package's own examples, by the package's own program (setup,
then run mode): its status, output and every file it leaves must be those that the
natively built harvex (--native) gives for the examples in the sources.
Usage: packaging/check_packages.py --native build/harvex [--deb FILE]
                                   [--zip FILE [--launcher wine]]
                                   [--dos-zip FILE [--dos-launcher dosbox]]
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "blackbox"))
import harness  # noqa: E402
from help_screens import SCREEN_1  # noqa: E402

# Answering the first question with n ends help after one screen and the echoed key.
HELP_OUTPUT = harness.BANNER + SCREEN_1 + b"n"

# A first start of Wine in a new prefix takes a while.
WINE_TIMEOUT = 280

# A name as DOS writes it: up to eight characters, then a dot and up to three more, in
# capitals, none of them one that DOS refuses in a name.
DOS_NAME = re.compile(r"[A-Z0-9_$~!#%&'(){}@^`-]{1,8}(\.[A-Z0-9_$~!#%&'(){}@^`-]{1,3})?")
# The widest line of a text file in the DOS zip: DOS's screen has 80 columns, and TYPE
# breaks a line of 80 or more mid-word, as EDIT hides its end.
DOS_TEXT_WIDTH = 78
# A heading in the DOS zip's text files, as the manual's sections and README.TXT's stand:
# a line of capitals at column 1.
DOS_HEADING = re.compile(r"[A-Z][A-Z0-9 '.,/-]*[A-Z0-9]")
# What points outside the zip: a Markdown link or anchor, a Markdown heading, and the
# README of the other packages (the zip's own is README.TXT).
OUTSIDE_ZIP = [
    (re.compile(r"\[[^\]\n]*\]\([^)]*\)"), "a Markdown link"),
    (re.compile(r"(?<![\w#&])#[a-z][a-z0-9]*(?:-[a-z0-9]+)+|\(#[a-z][a-z0-9-]*\)"),
     "an #anchor of the README"),
    (re.compile(r"(?m)^#{1,6} "), "a Markdown heading"),
    (re.compile(r"\bREADME(?!\.TXT\b)"), "the README, which the zip has only as README.TXT"),
]
# A reference by name: "see" and a name in capitals (a section, or a file of the zip), or a
# name in double quotes, then perhaps "below" or "above"; a second name may follow "and" or
# "or" ("see RUN MODE and SETTING UP A BOARD").
CAPITALS = r"[A-Z][A-Z0-9'$_.\\-]*(?![a-z])(?: [A-Z][A-Z0-9'$_.\\-]*(?![a-z]))*"
SEE_NAME = re.compile(r"\b[Ss]ee (?:under )?(%s|\"[^\"]+\")((?:,? (?:and|or) (?:%s|\"[^\"]+\"))*)"
                      r"(?: (below|above))?" % (CAPITALS, CAPITALS))


def source(relative):
    with open(os.path.join(SOURCE, relative), "rb") as f:
        return f.read()


def project_version():
    match = re.search(rb"project\(harvex VERSION ([0-9.]+)", source("CMakeLists.txt"))
    return match.group(1).decode()


def dos_text(data):
    """Bytes as the packages carry a text file for DOS and Windows: every line end CR LF. A
    file that holds a NUL byte is no text and stays as it is."""
    if b"\0" in data:
        return data
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def dos_text_faults(name, data, zip_names):
    """What makes a text file of the DOS zip unfit for a DOS user, who has nothing but the
    zip: a line wider than DOS_TEXT_WIDTH, or a reference to a part that the zip does not
    hold. A name after "see" must be a heading of the file (below or above it when the text
    says so) or a file of the zip."""
    faults = []
    text = data.decode("latin-1")
    lines = text.replace("\r\n", "\n").split("\n")
    headings = [(number, line) for number, line in enumerate(lines, 1)
                if DOS_HEADING.fullmatch(line)]
    files = {os.path.basename(entry.rstrip("/")) for entry in zip_names}
    for number, line in enumerate(lines, 1):
        width = len(line.expandtabs(8))
        if width > DOS_TEXT_WIDTH:
            faults.append("%s line %d is %d columns wide (at most %d)"
                          % (name, number, width, DOS_TEXT_WIDTH))
    # A phrase may run on to the next lines, where groff may also have broken a word with
    # a hyphen; each is told once, on the line where it starts.
    def flat(text):
        return re.sub(r"(?<=[A-Za-z])- (?=[A-Za-z])", "", re.sub(r"\s+", " ", text)).strip()

    for number, line in enumerate(lines, 1):
        here = len(flat(line))
        joined = flat(" ".join(lines[number - 1:number + 2]))
        for pattern, what in OUTSIDE_ZIP:
            for match in pattern.finditer(joined):
                if match.start() < here:
                    faults.append("%s line %d has %s: %s" % (name, number, what,
                                                             match.group(0)))
        for match in SEE_NAME.finditer(joined):
            if match.start() >= here:
                continue
            named = [match.group(1)] + re.findall(r"(?:and|or) (%s|\"[^\"]+\")" % CAPITALS,
                                                  match.group(2))
            for reference in named:
                reference = reference.strip('"').rstrip(".")
                if reference in files:
                    continue
                at = [n for n, heading in headings if heading.upper() == reference.upper()]
                if match.group(3) == "below":
                    at = [n for n in at if n > number]
                elif match.group(3) == "above":
                    at = [n for n in at if n < number]
                if not at:
                    faults.append("%s line %d points to %s%s, which is no heading of %s nor "
                                  "a file of the zip" % (name, number, reference,
                                                         " " + match.group(3)
                                                         if match.group(3) else "", name))
    return sorted(set(faults), key=faults.index)


def examples_tree():
    """The example DOS tree of the sources as the packages must carry it."""
    tree = harness.tree_of(os.path.join(SOURCE, "examples"))
    return {name: None if data is None else dos_text(data) for name, data in tree.items()}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, check=True, **kwargs).stdout


def check_help(check, what, program, root):
    status, out, err = program.run(["/h"], root, stdin=b"n", timeout=WINE_TIMEOUT)
    check.equal(what + ": help status", b"0", str(status).encode())
    check.equal(what + ": help output", HELP_OUTPUT, out)
    check.equal(what + ": help errors", b"", err)


def run_demo(program, examples):
    """The README's demo on a scratch copy of an examples folder: drive C is the copy, and
    in its ICOM folder setup answers y, then run mode writes the script. Returns the two
    runs (status, output, errors) and every file of the copy afterwards."""
    with harness.temp_dir() as scratch:
        drive = os.path.join(scratch, "demo")
        shutil.copytree(examples, drive)
        icom = os.path.join(drive, "ICOM")
        env = {"HARVEX_DRIVE_C": program.folder(drive)}
        setup = program.run(["/s", "example.bif"], icom, stdin=b"y", env=env,
                            timeout=WINE_TIMEOUT)
        main = program.run([], icom, env=env, timeout=WINE_TIMEOUT)
        return setup, main, harness.tree_of(drive)


def check_demo(check, what, program, examples, native):
    """The package's program on the package's examples does what the native build does on
    the examples in the sources, and that is the demo working: setup and run mode end
    with status 0, and the script captures the new bulletins 3 and 7 and bulletin 5."""
    setup, main, tree = run_demo(program, examples)
    with harness.temp_dir() as sources:
        reference = os.path.join(sources, "examples")
        shutil.copytree(os.path.join(SOURCE, "examples"), reference)
        for top, _, names in os.walk(reference):
            for name in names:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    data = dos_text(f.read())
                with open(path, "wb") as f:
                    f.write(data)
        want_setup, want_main, want_tree = run_demo(native, reference)
    check.equal("native demo: setup status and run status", b"0 0",
                ("%d %d" % (want_setup[0], want_main[0])).encode())
    script = want_tree.get(os.path.join("ICOM", "SCR", "harvex.scr")) or b""
    for bulletin in (b"3", b"5", b"7"):
        check.true("native demo: the script does not capture bulletin " + bulletin.decode(),
                   b'capture "BLT-0.' + bulletin + b'"' in script)
    for label, want, got in (("setup", want_setup, setup), ("run mode", want_main, main)):
        check.equal("%s: demo %s status" % (what, label), str(want[0]).encode(),
                    str(got[0]).encode())
        check.equal("%s: demo %s output" % (what, label), want[1], got[1])
        check.equal("%s: demo %s errors" % (what, label), want[2], got[2])
    check.same_tree("%s: demo, " % what, want_tree, tree)


def check_examples(check, what, folder):
    """The package's example tree: the sources' files, as DOS text."""
    if not os.path.isdir(folder):
        check.true("%s: no examples folder" % what, False)
        return
    check.same_tree("%s: examples/" % what, examples_tree(), harness.tree_of(folder))


def check_deb(check, deb, version, native):
    what = os.path.basename(deb)
    check.equal("file name", ("harvex_%s_amd64.deb" % version).encode(), what.encode())
    listing = run(["dpkg-deb", "--contents", deb]).decode()
    files = sorted(line.split()[-1].lstrip(".") for line in listing.splitlines()
                   if not line.startswith("d"))
    examples = sorted("/usr/share/doc/harvex/examples/" + name
                      for name, data in examples_tree().items() if data is not None)
    check.equal(what + ": files", "\n".join(sorted([
        "/usr/bin/harvex",
        "/usr/share/doc/harvex/README.md",
        "/usr/share/doc/harvex/changelog.gz",
        "/usr/share/doc/harvex/copyright",
        "/usr/share/man/man1/harvex.1.gz",
    ] + examples)).encode(), "\n".join(files).encode())

    fields = run(["dpkg-deb", "--field", deb]).decode()
    for name, pattern in [
        ("Package", r"harvex"),
        ("Version", re.escape(version)),
        ("Architecture", r"amd64"),
        ("Section", r"utils"),
        ("Maintainer", r".+ <[^@ ]+@[^@ ]+>"),
        # dpkg-shlibdeps computes the C library's version; the C++ runtime is linked in.
        ("Depends", r"libc6 \(>= [0-9.]+\)"),
        # A one-line summary, then the long text on indented lines.
        ("Description", r"[^\n]+(\n [^\n]+){2,}"),
    ]:
        match = re.search(r"^%s: (.*(?:\n .*)*)" % name, fields, re.MULTILINE)
        check.true("%s: field %s missing or wrong:\n%s" % (what, name, fields),
                   match is not None and re.fullmatch(pattern, match.group(1)) is not None)

    lint = subprocess.run(["lintian", "--display-info", deb], capture_output=True)
    report = lint.stdout.decode(errors="replace")
    print("lintian on %s:\n%s" % (what, report or "  (nothing to report)\n"), end="")
    check.true("%s: lintian reports errors" % what,
               not any(line.startswith("E:") for line in report.splitlines()))

    with harness.temp_dir() as root:
        run(["dpkg", "-x", deb, root])
        binary = os.path.join(root, "usr", "bin", "harvex")
        sections = run(["readelf", "--section-headers", "--wide", binary]).decode()
        check.true(what + ": /usr/bin/harvex keeps its symbols or debug information",
                   ".symtab" not in sections and ".debug_" not in sections)
        doc = os.path.join(root, "usr", "share", "doc", "harvex")
        check.file(doc, "README.md", source("README.md"))
        check.file(doc, "copyright", source("packaging/copyright"))
        with gzip.open(os.path.join(doc, "changelog.gz")) as f:
            check.equal(what + ": changelog", source("packaging/changelog"), f.read())
        with gzip.open(os.path.join(root, "usr", "share", "man", "man1", "harvex.1.gz")) as f:
            check.equal(what + ": manual page", source("harvex.1"), f.read())
        check_examples(check, what, os.path.join(doc, "examples"))
        program = harness.Program(binary, "")
        with harness.temp_dir() as work:
            check_help(check, what, program, work)
        check_demo(check, what, program, os.path.join(doc, "examples"), native)


def check_manual(check, what, folder, name):
    """The manual as plain text: no overstrike or escape sequences, DOS line ends, every
    section."""
    manual = b""
    if os.path.isfile(os.path.join(folder, name)):
        manual = harness.read(folder, name)
    check.true("%s: %s holds control characters" % (what, name),
               re.search(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]", manual) is None)
    check.true("%s: %s has a line end other than CR LF" % (what, name),
               manual.count(b"\n") == manual.count(b"\r\n") > 0)
    for section in [b"NAME", b"SYNOPSIS", b"DESCRIPTION", b"FILES", b"EXIT STATUS",
                    b"EXAMPLES"]:
        check.true("%s: %s lacks %s" % (what, name, section.decode()),
                   b"\r\n" + section + b"\r\n" in manual)


def check_zip(check, path, version, launcher, native):
    what = os.path.basename(path)
    top = "harvex-%s-win64" % version
    check.equal("file name", (top + ".zip").encode(), what.encode())
    with zipfile.ZipFile(path) as archive:
        names = sorted(name for name in archive.namelist() if not name.endswith("/"))
        examples = ["examples/" + name.replace(os.sep, "/")
                    for name, data in examples_tree().items() if data is not None]
        check.equal(what + ": files", "\n".join(sorted(
            "%s/%s" % (top, name) for name in
            ["README.md", "copyright.txt", "harvex.exe", "harvex.txt"] + examples
        )).encode(), "\n".join(names).encode())
        with harness.temp_dir() as root:
            archive.extractall(root)
            folder = os.path.join(root, top)
            # Text for Windows editors: CR LF line ends.
            check.file(folder, "README.md", dos_text(source("README.md")))
            check.file(folder, "copyright.txt", dos_text(source("packaging/copyright")))
            check_examples(check, what, os.path.join(folder, "examples"))
            check_manual(check, what, folder, "harvex.txt")
            program = harness.Program(os.path.join(folder, "harvex.exe"), launcher)
            with harness.temp_dir() as work:
                check_help(check, what, program, work)
            check_demo(check, what, program, os.path.join(folder, "examples"), native)


def check_dos_zip(check, path, version, launcher, native):
    what = os.path.basename(path)
    check.equal("file name", ("harvex-%s-dos.zip" % version).encode(), what.encode())
    with zipfile.ZipFile(path) as archive:
        names = sorted(name for name in archive.namelist() if not name.endswith("/"))
        examples = ["EXAMPLES/" + name.replace(os.sep, "/")
                    for name, data in examples_tree().items() if data is not None]
        # The files at the top, where DOS unpacks them into the folder made for them.
        check.equal(what + ": files", "\n".join(sorted(
            ["HARVEX.EXE", "HARVEX.TXT", "LICENCE.TXT", "README.TXT"] + examples
        )).encode(), "\n".join(names).encode())
        for name in archive.namelist():
            check.true("%s: %s is not a DOS path of 8.3 names in capitals" % (what, name),
                       all(DOS_NAME.fullmatch(part) for part in name.rstrip("/").split("/")))
        with harness.temp_dir() as root:
            archive.extractall(root)
            for name in names:
                data = harness.read(root, name)
                if name != "HARVEX.EXE" and b"\0" not in data:
                    bare = data.replace(b"\r\n", b"")
                    check.true("%s: %s has a line end other than CR LF" % (what, name),
                               b"\n" not in bare and b"\r" not in bare)
            check.true(what + ": HARVEX.EXE is not an MZ program",
                       harness.read(root, "HARVEX.EXE")[:2] == b"MZ")
            for name in names:
                data = harness.read(root, name)
                if name != "HARVEX.EXE" and b"\0" not in data:
                    for fault in dos_text_faults(name, data, names):
                        check.true("%s: %s" % (what, fault), False)
            check.file(root, "README.TXT", dos_text(source("packaging/dos_readme.txt")))
            check.file(root, "LICENCE.TXT", dos_text(source("packaging/copyright")))
            check_examples(check, what, os.path.join(root, "EXAMPLES"))
            check_manual(check, what, root, "HARVEX.TXT")
            program = harness.Program(os.path.join(root, "HARVEX.EXE"), launcher)
            # DOS names the files it makes in capitals: the trees compare so.
            harness.DOS_NAMES = True
            try:
                with harness.temp_dir() as work:
                    check_help(check, what, program, work)
                for data in program.raw_output:
                    check.true(what + ": help has a line end without CR",
                               b"\n" not in data.replace(b"\r\n", b""))
                check_demo(check, what, program, os.path.join(root, "EXAMPLES"), native)
            finally:
                harness.DOS_NAMES = False


def stop_wine_server(launcher):
    """Ends the Wine server of this prefix, which would linger a while and keep it in use."""
    beside = os.path.join(os.path.dirname(shutil.which(launcher) or launcher), "wineserver")
    server = shutil.which("wineserver") or beside
    if os.access(server, os.X_OK):
        subprocess.run([server, "--kill"], capture_output=True)
        subprocess.run([server, "--wait"], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb")
    parser.add_argument("--zip")
    parser.add_argument("--launcher", default="wine", help="what runs harvex.exe")
    parser.add_argument("--dos-zip")
    parser.add_argument("--dos-launcher", default="dosbox", help="what runs HARVEX.EXE")
    parser.add_argument("--native", required=True,
                        help="the natively built harvex, whose demo the packages' must match")
    args = parser.parse_args()
    version = project_version()
    native = harness.Program(args.native, "")
    check = harness.Checker()
    if args.deb:
        check_deb(check, os.path.abspath(args.deb), version, native)
    if args.zip:
        # A prefix of its own, so that this check never meets a prefix the tests are using.
        with tempfile.TemporaryDirectory(prefix="harvex-zip-wine-") as prefix:
            os.environ["WINEPREFIX"] = prefix
            try:
                check_zip(check, os.path.abspath(args.zip), version, args.launcher, native)
            finally:
                stop_wine_server(args.launcher)
    if args.dos_zip:
        check_dos_zip(check, os.path.abspath(args.dos_zip), version, args.dos_launcher, native)
    check.finish()


if __name__ == "__main__":
    main()
