#!/usr/bin/env python3
"""The version is kept in one place, the CMake project's version; the texts written by hand
that name it must agree: the newest entry of the package's changelog and the manual page's
title line.

Usage: check_version.py VERSION
"""

import os
import re
import sys


def main():
    version = sys.argv[1]
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = []
    with open(os.path.join(root, "packaging", "changelog"), encoding="utf-8") as f:
        newest = f.readline()
    found = re.match(r"^harvex \(([^)]*)\) ", newest)
    if not found or found.group(1) != version:
        faults.append("packaging/changelog: the newest entry is %r, not version %s"
                      % (newest.rstrip("\n"), version))
    with open(os.path.join(root, "harvex.1"), encoding="utf-8") as f:
        title = next((line for line in f if line.startswith(".TH ")), "")
    if '"Harvex %s"' % version not in title:
        faults.append("harvex.1: the title line %r does not name Harvex %s"
                      % (title.rstrip("\n"), version))
    if faults:
        sys.stderr.write("\n".join(faults) + "\n")
        sys.exit(1)
    print("ok: version %s" % version)


if __name__ == "__main__":
    main()
