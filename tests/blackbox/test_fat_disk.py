#!/usr/bin/env python3
"""A DOS tree on a FAT disk mounted through FUSE, as an emulator's disk image is: such a
file system can neither refuse to replace a name on rename nor make a second name (a hard
link), and keeps no permission bits. Setup still gets its harvex.ini, once only, and a run
still replaces harvex.scr whole.

Needs mkfs.vfat (dosfstools), fusefat and the right to mount through FUSE; skipped, with
the reason, where the machine does not allow it.
"""

import os
import shutil
import subprocess

from setupkit import BIF, CONFIG, INI, dos, harness

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
CASE = os.path.join(CASES, "run-full-script")
FULL = harness.read(os.path.join(CASE, "expect", "files"), os.path.join("SCR", "harvex.scr"))
CREATE_FAILS = (b"I either can't create harvex.ini or it already exists.\n"
                b"Please delete or rename harvex.ini and try again.\n"
                b"harvex.ini is already there.\n" + harness.HINT + b"\n")


def mount(image, folder):
    """Makes a FAT disk image and mounts it at folder; returns the reason when it cannot."""
    for tool in ("mkfs.vfat", "fusefat"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    made = subprocess.run(["mkfs.vfat", "-C", image, "4096"], capture_output=True)
    if made.returncode != 0:
        return "mkfs.vfat failed: " + made.stderr.decode(errors="replace")[:200]
    mounted = subprocess.run(["fusefat", "-o", "rw+", image, folder], capture_output=True,
                             timeout=30)
    if mounted.returncode != 0 or not os.path.ismount(folder):
        return "fusefat cannot mount here: " + mounted.stderr.decode(errors="replace")[:200]
    return None


def unmount(folder):
    for command in (["fusermount", "-u", folder], ["umount", folder]):
        if shutil.which(command[0]) and subprocess.run(command, capture_output=True).returncode == 0:
            return


def main():
    _, program = harness.parse_args()
    if program.host == "wine":
        harness.skip("the FAT disk is mounted by the host; the Windows build sees a plain folder")
    if program.host == "dos":
        # (DOSBox's own FAT disk, an image it mounts, is in test_dos_only.)
        harness.skip("FUSE: DOSBox sees a mounted folder as a folder")
    check = harness.Checker()
    with harness.temp_dir() as scratch:
        disk = os.path.join(scratch, "disk")
        os.mkdir(disk)
        reason = mount(os.path.join(scratch, "disk.img"), disk)
        if reason:
            harness.skip(reason)
        try:
            setup = os.path.join(disk, "SETUP")
            os.mkdir(setup)
            harness.write(setup, "icom.ini", dos(INI))
            harness.write(setup, "TEST.BIF", dos(BIF))
            status, _, err = program.run(["/s", "TEST.BIF"], setup, stdin=b"n", timeout=30)
            check.equal("setup on FAT: stderr", b"", err)
            check.true("setup on FAT: status %d" % status, status == 0)
            check.file(setup, "harvex.ini", CONFIG)
            check.absent(setup, "HRVXINI.$$$")
            # The name is there now, and stays the user's.
            status, _, err = program.run(["/s", "TEST.BIF"], setup, stdin=b"n", timeout=30)
            check.equal("second setup on FAT: stderr", CREATE_FAILS, err)
            check.true("second setup on FAT: status %d" % status, status == 1)
            check.file(setup, "harvex.ini", CONFIG)

            # Files copied by their bytes alone: the disk keeps no times or bits to copy.
            run = os.path.join(disk, "RUN")
            source = os.path.join(CASE, "in")
            for relative, data in harness.tree_of(source).items():
                if data is not None:
                    harness.write(run, relative, data)
            status, _, err = program.run([], run, timeout=30)
            check.equal("run on FAT: stderr", b"", err)
            check.true("run on FAT: status %d" % status, status == 0)
            check.file(run, "SCR/harvex.scr", FULL)
            check.equal("run on FAT: SCR", b"HARVEX.SCR",
                        b" ".join(n.upper().encode() for n in sorted(os.listdir(
                            os.path.join(run, "SCR")))))
        finally:
            unmount(disk)
    check.finish()


if __name__ == "__main__":
    main()
