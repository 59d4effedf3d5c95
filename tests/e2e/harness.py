"""What the end-to-end suites share: the options they are run with, the files in a case's folder,
strace's log, and failures told in a few lines however large the outputs compared."""
import os
import re
import shlex
import types

import pytest

_CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")
EXCERPT = 32  # bytes shown on either side of the first difference
PROBLEMS_SHOWN = 10


def options_from(config):
    """The build's programs and tools, as conftest.py's options give them."""
    def path(name):
        value = config.getoption(name)
        return os.path.abspath(value) if value else None

    program = path("program")
    return types.SimpleNamespace(
        program=program,
        workers_program=path("workers_program"),
        # The name the report gives the program's module.
        module=os.path.basename(program).encode() if program else None,
        launcher=shlex.split(config.getoption("launcher")),
        system=config.getoption("system"),
        strace=config.getoption("strace"),
        addr2line=config.getoption("addr2line"),
        no_memory_limit=config.getoption("no_memory_limit"),
        allocator=path("allocator"),
        seam_workers=tuple(int(count) for count in config.getoption("seam_workers").split(",")),
        chosen_kernel_only=config.getoption("chosen_kernel_only"))


def needed(options, name):
    """The option's value; a usage error without it."""
    value = getattr(options, name)
    if not value:
        raise pytest.UsageError(f"this suite needs --{name.replace('_', '-')}")
    return value


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def system_calls(log):
    """The calls in an strace log that returned, in order, as (name, arguments, result)."""
    with open(log) as traced:
        for line in traced:
            match = _CALL.match(line)
            if match:
                yield match.group(1), match.group(2), int(match.group(3))


def difference(what, actual, expected):
    """None where the bytes are equal; else their sizes and the first offset where they differ,
    with a short excerpt of each from there, never the whole of a large output."""
    if actual == expected:
        return None
    common = min(len(actual), len(expected))
    offset, block = 0, 1 << 16
    # Block by block, so that a difference late in 100 MB is found at the speed of a comparison.
    while (offset + block <= common and
           actual[offset:offset + block] == expected[offset:offset + block]):
        offset += block
    while offset < common and actual[offset] == expected[offset]:
        offset += 1
    start = max(0, offset - EXCERPT)
    return (f"{what}: {len(actual)} bytes, expected {len(expected)}; first difference at byte "
            f"{offset}: {actual[start:offset + EXCERPT]!r} against "
            f"{expected[start:offset + EXCERPT]!r}")


def no_problems(problems):
    """Fails the test with its problems, one a line and the first few of them only. A None among
    them is a check that passed, as difference() tells it."""
    problems = [problem for problem in problems if problem]
    if problems:
        shown = problems[:PROBLEMS_SHOWN]
        if len(problems) > PROBLEMS_SHOWN:
            shown.append(f"and {len(problems) - PROBLEMS_SHOWN} more")
        pytest.fail("\n".join(shown), pytrace=False)
