#!/usr/bin/env python3
"""Includes point down only: a source file includes headers of its own folder and of the
folders below it, never of one above.

The folders of src/ from the bottom up: the DOS program's own C runtime, the host
services, the base that every subsystem
shares (faults, exit statuses, version texts), the subsystems in the order in which they
build on one another, and the driver that calls them all.
"""

import os
import re
import sys

LAYERS = ["dosrt", "platform", "base", "config", "select", "script", "setup", "help", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    faults = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in LAYERS:
            faults.append("src/%s is in no layer" % folder)
            continue
        for name in sorted(os.listdir(os.path.join(src, folder))):
            with open(os.path.join(src, folder, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if included not in LAYERS or LAYERS.index(included) > LAYERS.index(folder):
                    faults.append("src/%s/%s includes a header of %s, above it"
                                  % (folder, name, included))
    if faults:
        sys.stderr.write("\n".join(faults) + "\n")
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
