"""What the end-to-end scripts share: the files in a case's folder, and strace's log."""
import os
import re

_CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")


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
