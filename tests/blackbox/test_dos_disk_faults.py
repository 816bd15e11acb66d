#!/usr/bin/env python3
"""HARVEX.EXE on a FAT floppy disk that DOSBox mounts, shaped byte by byte (doskit's
FatImage) into the faults a DOS user's disk has:

- a read-only HARVEX.SCR on a disk without room: refused before anything is written
  ("Cannot write ...", not "Cannot write ... completely"), the old script kept;
- a root directory that is full (no entry for the temporary script): the same message,
  the old script kept, nothing left behind;
- no temporary script can be made (its name held by a folder), so the script is
  written over the old one in place, which is longer: a run that says it worked has left
  the new script and nothing of the old one after it. (DOSBox cuts no file on its FAT
  disks, so there the run says it could not write the script completely; DOSBox-X cuts,
  and the run works.)
- setup's lines that do not fit on POSTMAIL.BAT's full disk: taken out again, so that
  the file is its old bytes when setup says "so I left it as it was", and setup says
  "some of them may be left at its end" when the file could not be cut back (DOSBox).

test_second_dos.py runs the same rows in DOSBox-X, where a file is cut. Needs mkfs.vfat;
runs only with the launcher dosbox and HARVEX.EXE.
"""

import os
import shutil

import configs
import doskit
from setupkit import BIF, INI, dos, harness

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "cases", "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
OLD_SCRIPT = b"; an older script\r\n" * 600 + b"exit 0\r\n"
# 1,000 bytes: the block that setup adds does not fit in the rest of its second cluster.
OLD_POSTMAIL = b"@echo off\r\n" + b"rem " + b"x" * 983 + b"\r\n"
LEFT_AS_IT_WAS = b", so I left it as it was."
MAY_BE_LEFT = b",\nand some of them may be left at its end."


def script_run(program, shape):
    """Run mode with the script folder A:\\, a floppy with the old script that shape(image)
    changes; gives the status, standard error and the script's bytes after it, and the
    names the disk holds."""
    with harness.temp_dir() as root:
        image = doskit.FatImage(os.path.join(root, "DISK.img"), root_entries=16)
        image.put("HARVEX.SCR", OLD_SCRIPT)
        shape(image)
        image.save()
        work = os.path.join(root, "T")
        harness.copy_tree(os.path.join(CASE, "in"), work)
        harness.write(work, "harvex.ini", harness.read(work, "harvex.ini").replace(
            b'scrdir="SCR"', b'scrdir="A:"'))
        status, _, err = program.run([], work, env={"HARVEX_DRIVE_A": image.path})
        image.load()
        return status, err, image.read("HARVEX.SCR"), image.names()


def read_only_no_room(image):
    image.set_attributes("HARVEX.SCR", 0x21)
    image.fill_disk()


def temporary_held(image):
    image.put_folder("HRVXSCR.$$$")


def check_script_faults(check, program, cuts):
    not_permitted = configs.script_fault("not permitted", "A:\\harvex.scr")
    for what, shape in (("a read-only script on a disk without room", read_only_no_room),
                        ("a full root directory", lambda image: image.fill_root())):
        status, err, script, names = script_run(program, shape)
        check.true("%s: status %d, expected 1" % (what, status), status == 1)
        check.equal(what + ": stderr", not_permitted, err)
        check.true(what + ": the old script changed", script == OLD_SCRIPT)
        check.true(what + ": a temporary script left", "HRVXSCR.$$$" not in names)

    what = "the script written in place over a longer one"
    status, err, script, _ = script_run(program, temporary_held)
    if cuts or status == 0:
        check.true("%s: status %d, expected 0 (%r)" % (what, status, err), status == 0)
        check.true(what + ": the script is not the new one alone (%d bytes)" % len(script),
                   script == FULL)
    else:
        check.equal(what + ": stderr", configs.script_fault("incomplete", "A:\\harvex.scr"),
                    err)


def check_take_back(check, program, cuts):
    """Setup's block for a POSTMAIL.BAT on a full disk, typed at the path prompt."""
    what = "POSTMAIL.BAT on a full disk"
    with harness.temp_dir() as root:
        image = doskit.FatImage(os.path.join(root, "DISK.img"))
        image.put("POSTMAIL.BAT", OLD_POSTMAIL)
        image.fill_disk()
        image.save()
        work = os.path.join(root, "T")
        harness.write(work, "icom.ini", dos(INI))
        harness.write(work, "TEST.BIF", dos(BIF))
        status, _, err = program.run(["/s", "TEST.BIF"], work, stdin=b"yA:\\POSTMAIL.BAT\n",
                                     env={"HARVEX_DRIVE_A": image.path})
        image.load()
        batch = image.read("POSTMAIL.BAT")
    check.true("%s: status %d, expected 1" % (what, status), status == 1)
    said = LEFT_AS_IT_WAS if LEFT_AS_IT_WAS in err else MAY_BE_LEFT if MAY_BE_LEFT in err \
        else None
    check.true(what + ": setup said neither that it left the file as it was nor that lines "
               "may be left (%r)" % err[:200], said is not None)
    if cuts or said == LEFT_AS_IT_WAS:
        check.true(what + ": setup left it as it was", said == LEFT_AS_IT_WAS)
        check.true(what + ": POSTMAIL.BAT is not its old bytes (%d bytes)" % len(batch),
                   batch == OLD_POSTMAIL)
    else:
        check.true(what + ": POSTMAIL.BAT lost its old bytes", batch.startswith(OLD_POSTMAIL))


def check_disk_faults(check, program, cuts):
    """Every row, with program (harness.Program or the second DOS); cuts says that the
    emulator's FAT disks cut a file, so that what may be done is done."""
    check_script_faults(check, program, cuts)
    check_take_back(check, program, cuts)


def main():
    args, program = harness.parse_args()
    if program.host != "dos":
        harness.skip("DOS only")
    if not shutil.which("mkfs.vfat"):
        harness.skip("needs mkfs.vfat (dosfstools)")
    doskit.native_reference(args, program)
    check = harness.Checker()
    check_disk_faults(check, program, cuts=False)
    check.finish()


if __name__ == "__main__":
    main()
