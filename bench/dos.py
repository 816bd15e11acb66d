#!/usr/bin/env python3
"""Figures of the DOS program HARVEX.EXE: its sizes, its peak heap and stack in the largest
cases, the time of a run in DOSBox against a DOS program that only exits, and the pace of
its scan of a large capture file against a bare read of it.

Sizes: HARVEX.EXE's file, and from harvex.elf beside it (the build folder of the preset
dos) the code segment's bytes and the data segment's (.data with the read-only data, and
.bss), with the heap's room and the stack's reserve that the linker script leaves.

Memory: builds HARVEX.EXE once more with the CMake option HARVEX_DOS_MEMORY_REPORT (in
build-dos-memory beside the DOS build), which writes "heap peak N, stack peak M" on handle
2 as it ends, and runs it in DOSBox (the tests' launcher dosbox) on a copy of examples/ as
drive C: the README's demo (setup with the key y from redirected input, then run mode),
run mode writing the largest script the line limits allow (a marker of two characters and
48 new bulletins on the capture file's line of 99 characters, 22 conference entries in the
include line), run mode on a capture file of 1 MB with the marker line near its end, and
setup with a POSTMAIL.BAT of 100 KB.

Time: the demo's run mode by HARVEX.EXE in DOSBox against a .COM program of two
instructions (built here with nasm) that only exits, started the same way on the same
drives, one pair a round; DOSBox's own start is most of either. Prints the medians and the
median of the per-round ratios, which is the figure to go by. DOSBox runs with the tests'
settings, a fixed 200,000 cycles a millisecond: with "max" it starts slow and speeds up
over the first second, which counts what a run computes early several times over.

Pace: run mode on a capture file of 2 MB (the marker line near its end, as a real capture
has it) at a 386DX-33's pace, DOSBox at a fixed 7,800 cycles a millisecond, against the
floor: a .COM program (built here with nasm) that reads the same file in blocks of 32 KB
through int 21h function 3Fh and scans each with repne scasb for the marker's first byte
(which the filler never holds, so one scan a block), and after a byte found for the end of
its line. Each round runs HARVEX.EXE, the floor and the exit-only .COM once; each median
less the exit-only median is the time of the work itself. Prints both per MB and their
ratio.

Every figure is printed beside its goal; nothing fails on a figure. Not run in CI.
Usage: bench/dos.py [--build build-dos] [--pairs 10] [--warmup 2] [--pace-rounds 5]
"""

import argparse
import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests"))
import harness  # noqa: E402

SEGMENT = 64 * 1024
STACK_RESERVE = 12 * 1024  # STACK_BYTES in cmake/dos.ld
RATIO_GOAL = 1.1
PACE_RATIO_GOAL = 3
PACE_CYCLES = 7800  # a 386DX-33, in DOSBox's cycles a millisecond
PACE_CAPTURE = 2 << 20
TIMEOUT = 280

EXIT_ONLY = "org 100h\n  mov ax, 4C00h\n  int 21h\n"

# The floor of a capture file's scan: CAPTURE.CAP of the current folder read in blocks of
# 32 KB, each scanned with repne scasb for the marker's first byte; a byte found is
# followed by a scan for the line end that ends its line, and the block's scan goes on.
FLOOR = """org 100h
        mov dx, name
        mov ax, 3D00h
        int 21h
        jc done
        mov bx, ax
        cld
block:  mov ah, 3Fh
        mov cx, 8000h
        mov dx, buffer
        int 21h
        jc close
        test ax, ax
        jz close
        mov cx, ax
        mov di, buffer
scan:   mov al, %d
        repne scasb
        jne block
        mov al, 0Ah
        repne scasb
        jne block
        jmp scan
close:  mov ah, 3Eh
        int 21h
done:   mov ax, 4C00h
        int 21h
name:   db "CAPTURE.CAP", 0
buffer:
"""


def dos_text(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def symbols(elf):
    """The linker script's symbols of the link, by name."""
    found = {}
    for line in subprocess.run(["nm", elf], capture_output=True, check=True,
                               text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            found[parts[2]] = int(parts[0], 16)
    return found


def section_sizes(elf):
    sizes = {}
    for line in subprocess.run(["size", "-A", elf], capture_output=True, check=True,
                               text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith("."):
            sizes[parts[0]] = int(parts[1])
    return sizes


def build_memory_report(build):
    """HARVEX.EXE with the memory report, in a build folder of its own."""
    folder = build.rstrip(os.sep) + "-memory"
    subprocess.run(["cmake", "-S", SOURCE, "-B", folder,
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "dos.cmake"),
                    "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DBUILD_TESTING=OFF",
                    "-DHARVEX_DOS_MEMORY_REPORT=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "harvex", "-j",
                    str(os.cpu_count() or 1)], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "HARVEX.EXE")


def demo_tree(folder):
    """A copy of examples/ as DOS text, as the packages carry it; returns its ICOM folder."""
    shutil.copytree(os.path.join(SOURCE, "examples"), folder)
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(dos_text(data))
    return os.path.join(folder, "ICOM")


def largest_script_inputs(icom):
    """The configuration and capture file of the largest script: 48 one-character new
    bulletins after the marker "N:" fill the capture line's 99 characters, 22 conference
    entries fill the include line's."""
    bulletins = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"
    line = "N:" + "".join(" " + b for b in bulletins)
    assert len(line) <= 99
    conferences = " ".join("%d:%d" % (1 + n // 9, 1 + n % 9) for n in range(22))
    assert len('include="%s"' % conferences) <= 99
    config = harness.read(icom, "HARVEX.INI")
    for key, value in (("srch", "N:"), ("include", conferences), ("exclude", "")):
        config = re.sub(rb'(?m)^%s="[^"\r\n]*"' % key.encode(),
                        ('%s="%s"' % (key, value)).encode(), config)
    harness.write(icom, "HARVEX.INI", config)
    harness.write(icom, "CAPTURE.CAP", ("Welcome!\r\n%s\r\nMain Board Command? \r\n"
                                        % line).encode())


def large_capture(icom, size=1 << 20):
    """A capture file of the size (1 MB) whose marker line is near its end."""
    filler = b"Msg #1234 From: SYSOP  To: ALL  Re: the board's weekly news and files\r\n"
    tail = b"New Bulletin(s): 3 7\r\nMain Board Command? \r\n"
    body = filler * (size // len(filler) + 1)
    harness.write(icom, "CAPTURE.CAP", body[:size - len(tail)] + tail)


def report_line(err):
    match = re.search(rb"heap peak ([0-9]+), stack peak ([0-9]+)\r?\n$", err)
    if not match:
        sys.exit("HARVEX.EXE gave no memory report:\n" + err.decode(errors="replace"))
    return int(match.group(1)), int(match.group(2))


def measure_memory(program):
    """(case, heap peak, stack peak, note) for each case."""
    rows = []

    def run(what, args, icom, drive, stdin=b"", note=""):
        status, _, err = program.run(args, icom, stdin=stdin, env={"HARVEX_DRIVE_C": drive},
                                     timeout=TIMEOUT)
        if status != 0:
            sys.exit("%s: status %d\n%s" % (what, status, err.decode(errors="replace")))
        rows.append((what,) + report_line(err) + (note,))

    with tempfile.TemporaryDirectory(prefix="harvex-dosbench-") as work:
        drive = os.path.join(work, "demo")
        icom = demo_tree(drive)
        run("demo: setup", ["/s", "example.bif"], icom, drive, stdin=b"y")
        config = harness.read(icom, "HARVEX.INI")
        run("demo: run mode", [], icom, drive)
        largest_script_inputs(icom)
        run("largest script", [], icom, drive)
        rows[-1] = rows[-1][:3] + ("script %d bytes" % len(harness.read(icom, "SCR/HARVEX.SCR")),)
        harness.write(icom, "HARVEX.INI", config)
        large_capture(icom)
        run("1 MB capture file", [], icom, drive)
        shutil.rmtree(drive)

        icom = demo_tree(drive)
        line = b"rem " + b"p" * 94 + b"\r\n"
        batch = harness.read(icom, "POSTMAIL.BAT")
        batch = line * ((100 * 1024 - len(batch)) // len(line)) + batch
        harness.write(icom, "POSTMAIL.BAT", batch)
        run("100 KB POSTMAIL.BAT", ["/s", "example.bif"], icom, drive, stdin=b"y",
            note="POSTMAIL.BAT %d bytes" % len(batch))
    return rows


def com_program(work, name, source_text):
    source = os.path.join(work, name + ".asm")
    with open(source, "w") as f:
        f.write(source_text)
    program = os.path.join(work, name.upper() + ".COM")
    subprocess.run(["nasm", "-f", "bin", "-o", program, source], check=True)
    return program


def exit_only_program(work):
    return com_program(work, "exit", EXIT_ONLY)


@contextlib.contextmanager
def dosbox_cycles(cycles):
    """DOSBox runs at this fixed number of cycles a millisecond meanwhile."""
    saved = harness.DOSBOX_CONF
    harness.DOSBOX_CONF = re.sub(r"(?m)^cycles=.*$", "cycles=fixed %d" % cycles, saved)
    try:
        yield
    finally:
        harness.DOSBOX_CONF = saved


def timed_run(program, icom, env, path):
    """The seconds of one run mode in icom by the program at path; ends the bench on a
    status other than 0."""
    start = time.perf_counter()
    status, _, err = program.run([], icom, program=path, env=env, timeout=TIMEOUT)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("%s: status %d\n%s" % (path, status, err.decode(errors="replace")))
    return seconds


def measure_time(program, pairs, warmup):
    with tempfile.TemporaryDirectory(prefix="harvex-dosbench-") as work:
        exit_only = exit_only_program(work)
        drive = os.path.join(work, "demo")
        icom = demo_tree(drive)
        env = {"HARVEX_DRIVE_C": drive}
        program.run(["/s", "example.bif"], icom, stdin=b"y", env=env, timeout=TIMEOUT)

        def timed(path):
            return timed_run(program, icom, env, path)

        for _ in range(warmup):
            timed(program.program)
            timed(exit_only)
        ours, theirs = [], []
        for _ in range(pairs):
            ours.append(timed(program.program))
            theirs.append(timed(exit_only))
        if b"BLT-0.7" not in harness.read(icom, "SCR/HARVEX.SCR"):
            sys.exit("run mode did not write the full script")
    return ours, theirs


def measure_pace(program, rounds):
    """Medians of HARVEX.EXE's run mode on the 2 MB capture file, of the floor's scan of
    it and of the exit-only .COM, at a 386DX-33's pace."""
    with tempfile.TemporaryDirectory(prefix="harvex-dosbench-") as work, \
            dosbox_cycles(PACE_CYCLES):
        drive = os.path.join(work, "demo")
        icom = demo_tree(drive)
        env = {"HARVEX_DRIVE_C": drive}
        program.run(["/s", "example.bif"], icom, stdin=b"y", env=env, timeout=TIMEOUT)
        marker = re.search(rb'(?m)^srch="([^"\r\n]*)"', harness.read(icom, "HARVEX.INI"))
        exit_only = exit_only_program(work)
        floor = com_program(work, "floor", FLOOR % marker.group(1)[0])
        large_capture(icom, PACE_CAPTURE)

        def timed(path):
            return timed_run(program, icom, env, path)

        times = {"harvex": [], "floor": [], "exit": []}
        for _ in range(rounds):
            harness.write(icom, "SCR/HARVEX.SCR", b"")
            times["harvex"].append(timed(program.program))
            if b"BLT-0.7" not in harness.read(icom, "SCR/HARVEX.SCR"):
                sys.exit("run mode did not find the marker near the end of the capture file")
            times["floor"].append(timed(floor))
            times["exit"].append(timed(exit_only))
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-dos"),
                        help="the build folder of the preset dos")
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--pairs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--pace-rounds", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    exe, elf = os.path.join(build, "HARVEX.EXE"), os.path.join(build, "harvex.elf")

    sizes = section_sizes(elf)
    names = symbols(elf)
    heap_room = names["__heap_end"] - names["__heap_start"]
    print("HARVEX.EXE         %6d bytes     goal under %d" % (os.path.getsize(exe), SEGMENT))
    print("code (.text)       %6d bytes     goal at most %d (one segment)" % (
        sizes[".text"], SEGMENT))
    print("data (.data)       %6d bytes     read-only data and data" % sizes[".data"])
    print(".bss               %6d bytes" % sizes[".bss"])
    print("heap room          %6d bytes     the data segment less data, .bss and stack"
          % heap_room)
    print("stack reserve      %6d bytes" % STACK_RESERVE)
    sys.stdout.flush()

    print()
    reporting = harness.Program(build_memory_report(build), args.dosbox)
    print("%-20s %10s %11s" % ("case", "heap peak", "stack peak"))
    for what, heap, stack, note in measure_memory(reporting):
        print(("%-20s %10d %11d   %s" % (what, heap, stack, note)).rstrip())
    print("goals: heap peak within the heap room (%d), stack peak within the reserve (%d)"
          % (heap_room, STACK_RESERVE))
    sys.stdout.flush()

    print()
    ours, theirs = measure_time(harness.Program(exe, args.dosbox), args.pairs, args.warmup)
    ratios = [a / b for a, b in zip(ours, theirs)]
    print("rounds             %d (after %d warm-up rounds), each a DOSBox of its own"
          % (args.pairs, args.warmup))
    for name, times in (("HARVEX.EXE run", ours), ("exit-only .COM", theirs)):
        print("%-18s %7.3f s median  (min %.3f, max %.3f)" % (
            name, statistics.median(times), min(times), max(times)))
    print("median round ratio %7.3f          goal within %.1f" % (
        statistics.median(ratios), RATIO_GOAL))
    sys.stdout.flush()

    print()
    medians = measure_pace(harness.Program(exe, args.dosbox), args.pace_rounds)
    megabytes = PACE_CAPTURE / float(1 << 20)
    harvex = max(medians["harvex"] - medians["exit"], 0.0)
    floor = max(medians["floor"] - medians["exit"], 0.0)
    print("pace               %d rounds at %d cycles a ms (a 386DX-33), a %d MB capture file,"
          % (args.pace_rounds, PACE_CYCLES, megabytes))
    print("                   medians less the exit-only .COM's (%.3f s)" % medians["exit"])
    print("HARVEX.EXE scan    %7.3f s per MB" % (harvex / megabytes))
    print("floor (repne scasb)%7.3f s per MB" % (floor / megabytes))
    print("scan to floor      %7.1f            goal within %d" % (
        harvex / floor if floor > 0 else float("inf"), PACE_RATIO_GOAL))


if __name__ == "__main__":
    main()
