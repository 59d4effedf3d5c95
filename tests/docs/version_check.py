#!/usr/bin/env python3
"""Holds every document that names grayconv's version to the one version, project()'s in
CMakeLists.txt, which the build and the packages take: the manual page's title line, the
changelog's latest entry, and every package or folder name in the README and the packaging notes.

Usage: version_check.py VERSION SOURCE_DIR
"""
import os
import re
import sys

# A version where a document names one: "grayconv 1.2.3" (the manual page's title), "grayconv
# (1.2.3)" (a changelog entry), grayconv_1.2.3_, grayconv-1.2.3 (packages and folders).
NAMED = re.compile(r"grayconv(?: \(| |_|-)(\d+\.\d+\.\d+)")
DOCUMENTS = ("README.md", "packaging/README.md", "doc/grayconv.1", "packaging/changelog")
# Where the version must stand, not merely may.
FIRST_LINES = {"doc/grayconv.1": ".TH GRAYCONV 1 ", "packaging/changelog": "grayconv ("}


def problems(version, source):
    found = []
    for name in DOCUMENTS:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            text = f.read()
        for number, line in enumerate(text.splitlines(), 1):
            for named in NAMED.finditer(line):
                if named.group(1) != version:
                    found.append(f"{name}:{number}: {named.group(0)}, not {version}")
        if name in FIRST_LINES:
            first = text.splitlines()[0] if text else ""
            if not first.startswith(FIRST_LINES[name]) or version not in first:
                found.append(f"{name}:1 does not name {version}: {first[:80]!r}")
    return found


def main():
    version, source = sys.argv[1], sys.argv[2]
    found = problems(version, source)
    for problem in found:
        print(f"FAIL {problem}")
    if not found:
        print(f"every document names version {version}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
