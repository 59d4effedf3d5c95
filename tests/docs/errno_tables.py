#!/usr/bin/env python3
"""Holds the errno tables that the README and the manual page show to the code's own: the errno
to error code switch (platform/posix/errno_codes.cpp, with the codes' values from
platform/error_codes.h) and each code's message (converter/failure_report.cpp). Fails, naming
every row that differs, when a document leaves out, adds or changes a row.

Usage: errno_tables.py SOURCE_DIR
"""
import os
import re
import sys

ANYTHING_ELSE = "anything else"


class SourceChanged(Exception):
    """The code no longer has the shape this script reads."""


def read(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def function_body(text, signature):
    """The text between the braces of the function whose definition starts with `signature`."""
    start = text.find(signature)
    if start < 0:
        raise SourceChanged(f"no {signature!r}")
    depth = 0
    for at in range(text.index("{", start), len(text)):
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        if depth == 0:
            return text[text.index("{", start) + 1:at]
    raise SourceChanged(f"{signature!r} does not end")


def switch_table(body, label, result):
    """Label -> result of a switch whose cases each return at once; the default under None.

    `label` and `result` are patterns with one group each: what a case names and what it returns.
    """
    table = {}
    pending = []
    token = re.compile(rf"case\s+{label}\s*:|(default)\s*:|return\s+{result}\s*;")
    for match in token.finditer(body):
        case, default, returned = match.groups()
        if case is not None or default is not None:
            pending.append(case)
        elif not pending:
            raise SourceChanged(f"a return without a case before it: {match.group(0)!r}")
        else:
            for name in pending:
                table[name] = returned
            pending = []
    if not table or pending:
        raise SourceChanged("a switch of another shape")
    return table


def code_table(source):
    """errno name (or ANYTHING_ELSE) -> (code, message), as the code has it."""
    values = {name: int(value) for name, value in re.findall(
        r"inline constexpr int (k\w+) = (\d+);", read(source, "platform/error_codes.h"))}
    codes = switch_table(function_body(read(source, "platform/posix/errno_codes.cpp"),
                                       "int ErrorCodeFromErrno("),
                         r"(\w+)", r"code::(k\w+)")
    report = read(source, "converter/failure_report.cpp")
    messages = switch_table(function_body(report, "std::string_view KnownInOutMessage("),
                            r"code_of::(k\w+)", r'(?:"([^"]*)"|\{\})')
    prefix = re.search(r'kPrefix = "([^"]*)";', function_body(report, "InOutMessage::InOutMessage("))
    if prefix is None:
        raise SourceChanged("no prefix for codes without words of their own")
    table = {}
    for errno, code_name in codes.items():
        if errno == "0":
            continue  # success, not an errno
        if code_name not in values:
            raise SourceChanged(f"no value for {code_name}")
        code = values[code_name]
        message = messages.get(code_name) or f"{prefix.group(1)}{code}"
        table[ANYTHING_ELSE if errno is None else errno] = (code, message)
    return table


def names_in(cell):
    """The errno names of a table cell, leaving out remarks in parentheses."""
    cell = re.sub(r"\([^)]*\)", "", cell)
    if cell.strip(' ",') == ANYTHING_ELSE:
        return [ANYTHING_ELSE]
    names = re.findall(r"\bE[A-Z0-9]+\b", cell)
    return names or [cell.strip()]


def add_row(table, problems, where, names, code, message):
    for name in names:
        if name in table:
            problems.append(f"{where}: {name} has two rows")
        table[name] = (code, message)


def readme_table(text, problems):
    """errno name -> (code, message) from the README's table with the columns errno, code, message."""
    lines = text.splitlines()
    table = {}
    try:
        start = lines.index("| errno | code | message |") + 2
    except ValueError:
        problems.append("README.md: no table with the columns errno, code, message")
        return table
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) != 3 or not cells[1].isdigit():
            problems.append(f"README.md: a row of another shape: {line}")
            continue
        add_row(table, problems, "README.md", names_in(cells[0]), int(cells[1]), cells[2])
    return table


def manual_table(text, problems):
    """errno name -> (code, message) from the manual page's ERROR CODES section: after each .TP,
    a line naming the errnos, then "code, message"."""
    table = {}
    lines = text.replace("\\-", "-").splitlines()
    try:
        at = lines.index(".SH ERROR CODES")
    except ValueError:
        problems.append("doc/grayconv.1: no ERROR CODES section")
        return table
    for line in range(at + 1, len(lines) - 2):
        if lines[line].startswith(".SH"):
            break
        if lines[line] != ".TP":
            continue
        names = names_in(re.sub(r"^\.BR? ", "", lines[line + 1]))
        row = re.fullmatch(r"(\d+), (.*)", lines[line + 2])
        if row is None:
            problems.append(f"doc/grayconv.1: a row of another shape: {lines[line + 2]}")
            continue
        add_row(table, problems, "doc/grayconv.1", names, int(row.group(1)), row.group(2))
    return table


def compare(document, shown, expected, problems):
    for name in sorted(expected.keys() - shown.keys()):
        problems.append(f"{document}: no row for {name} (the code gives {expected[name]})")
    for name in sorted(shown.keys() - expected.keys()):
        problems.append(f"{document}: a row for {name} {shown[name]}, which the code does not map")
    for name in sorted(shown.keys() & expected.keys()):
        if shown[name] != expected[name]:
            problems.append(f"{document}: {name} shows {shown[name]}, the code gives "
                            f"{expected[name]}")


def main():
    source = sys.argv[1]
    try:
        expected = code_table(source)
    except SourceChanged as change:
        print(f"FAIL the code's errno table could not be read: {change}")
        return 1
    problems = []
    compare("README.md", readme_table(read(source, "README.md"), problems), expected, problems)
    compare("doc/grayconv.1", manual_table(read(source, "doc/grayconv.1"), problems), expected,
            problems)
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        return 1
    print(f"README.md and doc/grayconv.1 show the code's errno table: {len(expected) - 1} errno "
          f"names and {ANYTHING_ELSE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
