#!/usr/bin/env python3
"""Installs the build into a temporary DESTDIR and checks what a user gets: the program, which
converts the shipped example like the built one, the manual page, which lints clean, the README,
the licence and the Debian copyright and changelog.

Usage: check_install.py BUILD_DIR SOURCE_DIR
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    build, source = sys.argv[1], sys.argv[2]
    problems = []
    with tempfile.TemporaryDirectory(prefix="grayconv-install-") as stage:
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True,
                       env=dict(os.environ, DESTDIR=stage), stdout=subprocess.DEVNULL)
        program = os.path.join(stage, "usr/bin/grayconv")
        man_page = os.path.join(stage, "usr/share/man/man1/grayconv.1.gz")
        docs = os.path.join(stage, "usr/share/doc/grayconv")
        documents = [os.path.join(docs, name)
                     for name in ("README.md", "LICENSE", "copyright", "changelog.gz")]
        for path in [program, man_page] + documents:
            if not os.path.isfile(path):
                problems.append(f"not installed: {os.path.relpath(path, stage)}")
        if os.path.isfile(program):
            if not os.access(program, os.X_OK):
                problems.append("the installed program is not executable")
            example = os.path.join(source, "examples/numbers.txt")
            installed_out = os.path.join(stage, "installed.txt")
            built_out = os.path.join(stage, "built.txt")
            subprocess.run([program, "K", example, installed_out], check=True)
            subprocess.run([os.path.join(build, "grayconv"), "K", example, built_out], check=True)
            with open(installed_out, "rb") as a, open(built_out, "rb") as b:
                if a.read() != b.read() or os.path.getsize(built_out) == 0:
                    problems.append("the installed program converts differently")
        copyright_file = os.path.join(docs, "copyright")
        if os.path.isfile(copyright_file):
            with open(copyright_file) as f:
                text = f.read()
            with open(os.path.join(source, "LICENSE")) as f:
                licence_end = f.read().strip().splitlines()[-1]
            if not text.startswith("Format: ") or "License: Expat" not in text \
                    or licence_end not in text:
                problems.append("the copyright file is not the licence in Debian's format")
        if os.path.isfile(man_page):
            page = os.path.join(stage, "grayconv.1")
            with gzip.open(man_page) as packed, open(page, "wb") as plain:
                plain.write(packed.read())
            lint = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True,
                                  text=True)
            if lint.returncode != 0 or lint.stderr:
                problems.append(f"groff warns: {lint.stderr.strip()}")
            if shutil.which("mandoc"):
                lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                                      capture_output=True, text=True)
                if lint.returncode != 0 or lint.stdout or lint.stderr:
                    problems.append(f"mandoc warns: {(lint.stdout + lint.stderr).strip()}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
