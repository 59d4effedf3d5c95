#!/usr/bin/env python3
"""Holds the manual page's ERROR CODES table to the program's own: errno_table (built from the
code that maps an errno to an error code and a code to its message) prints every errno value's
code and message, and each row of the page must give exactly those for the errno names it
lists, and its "anything else" row for every value it does not list.

Usage: errno_table.py ERRNO_TABLE_PROGRAM MANUAL_PAGE
"""
import errno
import re
import subprocess
import sys

ANYTHING_ELSE = "anything else"
SHOWN_PROBLEMS = 20  # a wrong anything-else row would otherwise list thousands of values


def manual_rows(page, problems):
    """[(errno names, or [] for the anything-else row, code, message)] of the ERROR CODES
    section: after each .TP, a line naming the errnos (remarks in parentheses), then
    "code, message"."""
    with open(page, encoding="utf-8") as f:
        text = f.read().replace("\\-", "-")
    sections = re.split(r"^\.SH ", text, flags=re.M)
    section = next((s for s in sections if s.startswith("ERROR CODES\n")), None)
    if section is None:
        problems.append("no ERROR CODES section")
        return []
    rows = []
    for names, row in re.findall(r"^\.TP\n(.*)\n(.*)$", section, flags=re.M):
        names = re.sub(r"\([^)]*\)", "", names)
        shape = re.fullmatch(r"(\d+), (.+)", row)
        listed = re.findall(r"\bE[A-Z0-9]+\b", names)
        if shape is None or (not listed and names.strip() != ANYTHING_ELSE):
            problems.append(f"a row of another shape: {names!r} / {row!r}")
            continue
        rows.append((listed, int(shape.group(1)), shape.group(2)))
    return rows


def program_table(program):
    """errno value -> (code, message), as the program maps it."""
    lines = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in lines.splitlines():
        value, code, message = line.split(" ", 2)
        table[int(value)] = (int(code), message)
    return table


def main():
    program, page = sys.argv[1], sys.argv[2]
    problems = []
    rows = manual_rows(page, problems)
    code = program_table(program)
    shown = {}  # errno value -> (name, code, message) as the page shows it
    otherwise = [(c, m) for names, c, m in rows if not names]
    if len(otherwise) != 1:
        problems.append(f"{len(otherwise)} rows for {ANYTHING_ELSE}, not one")
    for names, row_code, message in rows:
        for name in names:
            value = getattr(errno, name, None)
            if value is None:
                problems.append(f"{name} is no errno name on this system")
            elif value in shown:
                problems.append(f"{name} has a row already, as {shown[value][0]}")
            else:
                shown[value] = (name, row_code, message)
    for value, given in sorted(code.items()):
        name, *expected = shown.get(value, (errno.errorcode.get(value, f"errno {value}"),
                                            *(otherwise[0] if otherwise else (None, None))))
        if tuple(expected) != given:
            where = "its row" if value in shown else f"the page's {ANYTHING_ELSE}"
            problems.append(f"{name} ({value}): the program gives {given[0]}, {given[1]}; "
                            f"{where} shows {expected[0]}, {expected[1]}")
    for problem in problems[:SHOWN_PROBLEMS]:
        print(f"FAIL {page}: {problem}")
    if len(problems) > SHOWN_PROBLEMS:
        print(f"FAIL {page}: and {len(problems) - SHOWN_PROBLEMS} more")
    if problems:
        return 1
    print(f"{page} shows the program's errno table: {len(shown)} errno names, and "
          f"{ANYTHING_ELSE} for the other {len(code) - len(shown)} values")
    return 0


if __name__ == "__main__":
    sys.exit(main())
