#!/usr/bin/env python3
"""Holds CI to the README: the README's one-line test command must stand word for word in
.ci/run (which runs it first), so that what the README promises is what CI checks.

Usage: readme_test_command.py SOURCE_DIR
"""
import os
import sys


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = [line.strip() for line in f if line.startswith("    ")]
    commands = [line for line in readme if line.startswith("apt-get update") and "ctest" in line]
    if len(commands) != 1:
        print(f"FAIL README.md: {len(commands)} one-line test commands (apt-get update ... ctest), "
              "not one")
        return 1
    with open(os.path.join(source, ".ci/run"), encoding="utf-8") as f:
        ci = [line.strip() for line in f]
    if commands[0] not in ci:
        print(f"FAIL .ci/run does not run the README's test command word for word:\n  "
              f"{commands[0]}")
        return 1
    print(".ci/run runs the README's test command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
