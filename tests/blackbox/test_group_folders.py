#!/usr/bin/env python3
"""Links in a group's folder: in a folder that anyone but its owner may write (its group
or others have the write bit, sticky or not), a link is followed only when it belongs to
the user running Harvex or to the folder's owner; in a folder that only its owner may
write, every link is followed. The rule holds for the last name and for a folder of the
path alike, for the script of run mode, for a POSTMAIL.BAT that setup extends and for
setup's configuration. A link that may not be followed leaves the file it leads to as it
is: the script is not a plain file that Harvex may replace, POSTMAIL.BAT one that cannot
be found (the prompt comes again), the configuration one that setup cannot create.

The folder TEAM belongs to root and to a group of the other user's; the file behind each
link stands in a folder of its own that only the running user may open. The cases need
root, and those run as the other user go through setpriv; where that is not possible
they are left out and the test counts as skipped (after any failure of the others).
POSIX only.
"""

import os

import configs
import harness
import userkit
from setupkit import (BIF, FINISH, INI, QUESTION, by_hand, cannot_create, dos, echo,
                      file_block, folder_not_writable, path_prompt)
from userkit import ME, USER, check_tree, snapshot

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD_POSTMAIL = b"@echo off\r\ncd \\ICOM\r\n"

GROUP = 64011            # a group of USER's, the other user (userkit.USER)
OTHER = (64099, 64099)   # a third user, in no group of the others
OWNER = (64003, GROUP)   # a member of the group who owns TEAM

# Each row: what it shows, the running user, TEAM's bits and owner, the link's owner, and
# whether the link is followed.
LINKS = [
    ("a member's link in the group's folder", ME, 0o2775, (0, GROUP), USER, False),
    ("a member's link in a group folder without set-group-ID", ME, 0o0775, (0, GROUP), USER,
     False),
    ("a member's link in a sticky group folder", ME, 0o1775, (0, GROUP), USER, False),
    ("another's link in a folder others may write, not sticky", ME, 0o0757, (0, GROUP), OTHER,
     False),
    ("root's own link in the group's folder", ME, 0o2775, (0, GROUP), ME, True),
    ("the folder owner's link in the group's folder", ME, 0o2775, OWNER, OWNER, True),
    ("a member's link in a folder its group may only read", ME, 0o2755, (0, GROUP), USER, True),
    ("a member's link in a folder only its owner may write", ME, 0o0755, (0, GROUP), USER, True),
    ("another's link, run by a member", USER, 0o2775, (0, GROUP), OTHER, False),
    ("the member's own link, run by the member", USER, 0o2775, (0, GROUP), USER, True),
    ("the folder owner's link, run by a member", USER, 0o2775, (0, GROUP), ME, True),
]


def fresh(work, user, mode, owner):
    """work readable by every user, with TEAM of those bits and that owner, and private,
    which only the running user may open."""
    os.chmod(work, 0o755)
    team = os.path.join(work, "TEAM")
    os.mkdir(team)
    os.chown(team, *owner)
    os.chmod(team, mode)
    private = os.path.join(work, "private")
    os.mkdir(private, 0o700)
    os.chown(private, *user)


def put_file(work, relative, data, user):
    """A file of the running user's, for them alone."""
    path = harness.write(work, relative, data)
    os.chown(path, *user)
    os.chmod(path, 0o600)


def plant_link(work, relative, text, owner):
    path = os.path.join(work, relative)
    os.symlink(text, path)
    os.lchown(path, *owner)


def cases(runner, subject):
    """The rows of LINKS that can run here, for each place of the link: the last name or a
    folder of the path."""
    if not runner.can(subject, ME, root=True):
        return
    for what, user, mode, owner, link_owner, followed in LINKS:
        for place in ("name", "folder"):
            label = "%s, %s at %s" % (subject, what, "the name" if place == "name"
                                      else "a folder of the path")
            if runner.can(label, user):
                yield label, user, mode, owner, link_owner, place, followed


def check_script(runner, check):
    """run mode with scrdir TEAM (the link harvex.scr) or TEAM\\SCR (the link SCR)."""
    for what, user, mode, owner, link_owner, place, followed in cases(runner, "the script"):
        with harness.temp_dir() as work:
            harness.copy_tree(os.path.join(CASE, "in"), work)
            for path in ("harvex.ini", os.path.join("CAP", "BBS1.CAP")):
                os.chmod(os.path.join(work, path), 0o644)
            os.remove(os.path.join(work, "SCR", "harvex.scr"))
            os.rmdir(os.path.join(work, "SCR"))
            fresh(work, user, mode, owner)
            put_file(work, "private/harvex.scr", configs.OLD_SCRIPT, user)
            scrdir = "TEAM" if place == "name" else "TEAM\\SCR"
            ini = harness.read(work, "harvex.ini").replace(
                b'scrdir="SCR"', b'scrdir="%s"' % scrdir.encode())
            harness.write(work, "harvex.ini", ini)
            if place == "name":
                plant_link(work, "TEAM/harvex.scr", "../private/harvex.scr", link_owner)
            else:
                plant_link(work, "TEAM/SCR", "../private", link_owner)
            before = snapshot(work)
            run = runner.run(work, user=user)
            after = snapshot(work)
            if followed:
                userkit.check_status(check, what, run, 0, stderr=b"")
                check_tree(check, what, before, after, {"private/harvex.scr": {
                    "kind": "file", "data": FULL, "mode": 0o600, "owner": user}})
            else:
                userkit.check_status(check, what, run, 1, stderr=configs.script_fault(
                    "not plain", scrdir + "\\harvex.scr"))
                check_tree(check, what, before, after)


def setup_files(work, user):
    """icom.ini and TEST.BIF, and the folder out, the running user's, for the
    configuration."""
    for name, data in (("icom.ini", dos(INI)), ("TEST.BIF", dos(BIF))):
        os.chmod(harness.write(work, name, data), 0o644)
    os.mkdir(os.path.join(work, "out"))
    os.chown(os.path.join(work, "out"), *user)


def check_postmail(runner, check):
    """setup, POSTMAIL.BAT typed as TEAM/postmail.bat (the link) or TEAM/ICOM/POSTMAIL.BAT
    (the link ICOM), five times."""
    for what, user, mode, owner, link_owner, place, followed in cases(runner, "POSTMAIL.BAT"):
        with harness.temp_dir() as work:
            fresh(work, user, mode, owner)
            setup_files(work, user)
            put_file(work, "private/POSTMAIL.BAT", OLD_POSTMAIL, user)
            if place == "name":
                typed = "TEAM/postmail.bat"
                plant_link(work, "TEAM/postmail.bat", "../private/POSTMAIL.BAT", link_owner)
            else:
                typed = "TEAM/ICOM/POSTMAIL.BAT"
                plant_link(work, "TEAM/ICOM", "../private", link_owner)
            before = snapshot(work)
            run = runner.run(work, ["/s", "TEST.BIF", "out/harvex.ini"],
                             stdin=b"y" + (typed + "\n").encode() * 5, user=user)
            after = snapshot(work)
            after.pop(os.path.join("out", "harvex.ini"), None)
            first = harness.BANNER + QUESTION + b"y" + path_prompt("postmail.bat")
            if followed:
                if userkit.check_status(check, what, run, 0, stderr=b""):
                    check.equal(what + ": stdout", first + echo(typed) + FINISH, run.out)
                check_tree(check, what, before, after, {"private/POSTMAIL.BAT": {
                    "data": OLD_POSTMAIL + file_block()}})
            else:
                if userkit.check_status(check, what, run, 1,
                                        stderr=by_hand("I couldn't find " + typed)):
                    check.equal(what + ": stdout", first + path_prompt(typed) * 4, run.out)
                check_tree(check, what, before, after)


def check_config(runner, check):
    """setup's configuration named TEAM/CFG/harvex.ini, the link CFG leading to the running
    user's folder."""
    for what, user, mode, owner, link_owner, place, followed in cases(runner,
                                                                       "the configuration"):
        if place == "name":
            continue  # a configuration is never written over, through a link or not
        with harness.temp_dir() as work:
            fresh(work, user, mode, owner)
            setup_files(work, user)
            plant_link(work, "TEAM/CFG", "../private", link_owner)
            before = snapshot(work)
            name = "TEAM/CFG/harvex.ini"
            run = runner.run(work, ["/s", "TEST.BIF", name], stdin=b"n", user=user)
            after = snapshot(work)
            if followed:
                userkit.check_status(check, what, run, 0, stderr=b"")
                check.true(what + ": no configuration in the link's folder",
                           after.get("private/harvex.ini", {}).get("kind") == "file")
                after.pop("private/harvex.ini", None)
            else:
                userkit.check_status(check, what, run, 1, stderr=cannot_create(
                    name, folder_not_writable("TEAM/CFG")))
            check_tree(check, what, before, after)


def main():
    userkit.main([check_script, check_postmail, check_config],
                 "links and other users' folders are POSIX matters", groups=[GROUP])


if __name__ == "__main__":
    main()
