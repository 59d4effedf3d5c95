#!/usr/bin/env python3
"""Runs the built grayconv as a separate process, one fresh folder per case, and compares its
exit status, standard output, standard error and the files it leaves behind.

Usage: run_cases.py PROGRAM [--launcher COMMAND] [--only SUBSTRING] [--addr2line PATH]
A launcher (an emulator, say) is put in front of the program on every run.
"""
import argparse
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile

GONE = object()  # a file that must not exist afterwards


def lines(*values, end=b"\r\n"):
    return b"".join(str(v).encode() + end for v in values)


class Report:
    """The failure report of one kind and message, as standard error must hold it whole."""

    def __init__(self, kind, message):
        self.kind = kind
        self.message = message

    def problems(self, actual, module):
        head = re.match(rb"Exception \S+ in module \S+ at ([0-9A-F]{8})\.\r\n", actual)
        digits = head.group(1) if head else b"XXXXXXXX"
        full_stop = b"." if self.message and not self.message.endswith(b".") else b""
        composed = (b"Exception " + self.kind + b" in module " + module + b" at " + digits +
                    b".\r\n" + self.message + full_stop + b"\r\n")
        expected = composed[:1023] + b"\r\n"
        if actual != expected:
            return [f"standard error {actual[:300]!r}, expected {expected[:300]!r}"]
        return []


def not_an_integer(line):
    return Report(b"EConvertError", b"'" + line + b"' is not a valid integer value")


class Case:
    def __init__(self, name, args, files=None, status=0, after=None, stderr=b"",
                 setup=None, stdin=None, memory_limit=None, verify=None):
        self.name = name
        self.args = args            # arguments after the program's name
        self.files = files or {}    # file name -> bytes, laid out before the run
        self.status = status
        self.after = after or {}    # file name -> bytes (or GONE) expected afterwards
        self.stderr = stderr        # bytes, or a compiled pattern for the whole of it
        self.setup = setup          # called with the folder after the files are laid out
        self.stdin = stdin          # a file name to redirect standard input from
        self.memory_limit = memory_limit  # bytes of address space the run may use
        self.verify = verify        # called with the run's result and the options; -> problems


IN4567 = b"4\r\n5\r\n6\r\n7\r\n"
OLD = b"previous contents\r\n"


def symlink(target, name):
    return lambda folder: os.symlink(target, os.path.join(folder, name))


def hardlink(target, name):
    return lambda folder: os.link(os.path.join(folder, target), os.path.join(folder, name))


def mkdir(name):
    return lambda folder: os.mkdir(os.path.join(folder, name))


def reader_that_leaves(name, after_bytes):
    """Starts a reader on a FIFO that goes away after reading a few bytes."""
    def setup(folder):
        path = os.path.join(folder, name)
        os.mkfifo(path)
        return subprocess.Popen(["head", "-c", str(after_bytes), path], stdout=subprocess.DEVNULL)
    return setup


def fifo_reader(name, expected):
    """Creates a FIFO with a reader that must receive exactly `expected`."""
    def setup(folder):
        path = os.path.join(folder, name)
        os.mkfifo(path)
        return subprocess.Popen([sys.executable, "-c",
                                 "import sys; data = open(sys.argv[1], 'rb').read(); "
                                 "sys.exit(0 if data == bytes.fromhex(sys.argv[2]) else 1)",
                                 path, expected.hex()])
    return setup


def names_raising_function(function):
    """addr2line on the reported location must name the function that raised the failure."""
    def verify(done, options):
        if not options.addr2line:
            return []
        digits = re.search(rb" at ([0-9A-F]{8})\.", done.stderr)
        if not digits:
            return ["no location in the report"]
        found = subprocess.run([options.addr2line, "-f", "-C", "-i", "-e", options.program,
                                "0x" + digits.group(1).decode()], capture_output=True, text=True)
        if function not in found.stdout:
            return [f"addr2line names {found.stdout.strip()!r}, not {function}"]
        return []
    return verify


LONG_BAD_LINE = b"9" * 3000 + b"x"
CASES = [
    # calls that stop silently
    Case("no arguments", [], {"out.txt": OLD}, after={"out.txt": OLD}),
    Case("one argument", ["K"], {"in.txt": IN4567}, after={"in.txt": IN4567}),
    Case("two arguments", ["K", "in.txt"], {"in.txt": IN4567}, after={"in.txt": IN4567}),
    Case("four arguments", ["K", "in.txt", "out.txt", "extra"], {"in.txt": IN4567},
         after={"out.txt": GONE}),
    Case("missing input, no output created", ["K", "missing.txt", "out.txt"],
         after={"out.txt": GONE}),
    Case("missing input, existing output unchanged", ["K", "missing.txt", "out.txt"],
         {"out.txt": OLD}, after={"out.txt": OLD}),
    Case("unknown letter truncates the output", ["X", "in.txt", "out.txt"],
         {"in.txt": IN4567, "out.txt": OLD}, after={"out.txt": b"", "in.txt": IN4567}),
    Case("empty mode argument is skipped", ["", "K", "in.txt", "out.txt"], {"in.txt": b"4\n"},
         after={"out.txt": b"6\r\n"}),
    Case("directory as input", ["K", "dir", "out.txt"], setup=mkdir("dir"),
         after={"out.txt": GONE}),
    Case("output in a missing folder", ["K", "in.txt", "nowhere/out.txt"], {"in.txt": IN4567},
         after={"in.txt": IN4567}),
    Case("directory as output", ["K", "in.txt", "dir"], {"in.txt": IN4567}, setup=mkdir("dir")),

    # the input named as the output: never a byte of it changes
    Case("same path", ["D", "in.txt", "in.txt"], {"in.txt": IN4567}, after={"in.txt": IN4567}),
    Case("./ spelling", ["D", "in.txt", "./in.txt"], {"in.txt": IN4567},
         after={"in.txt": IN4567}),
    Case("absolute path", ["D", "in.txt", "{folder}/in.txt"], {"in.txt": IN4567},
         after={"in.txt": IN4567}),
    Case("symlink", ["D", "in.txt", "link.txt"], {"in.txt": IN4567},
         setup=symlink("in.txt", "link.txt"), after={"in.txt": IN4567}),
    Case("hard link", ["D", "in.txt", "link.txt"], {"in.txt": IN4567},
         setup=hardlink("in.txt", "link.txt"), after={"in.txt": IN4567}),
    Case("/proc/self/fd of the input", ["D", "in.txt", "/proc/self/fd/3"], {"in.txt": IN4567},
         after={"in.txt": IN4567}),
    Case("/dev/stdin redirected from the input", ["D", "in.txt", "/dev/stdin"],
         {"in.txt": IN4567}, stdin="in.txt", after={"in.txt": IN4567}),

    # conversions
    Case("encode", ["K", "in.txt", "out.txt"], {"in.txt": IN4567, "out.txt": OLD},
         after={"out.txt": lines(6, 7, 5, 4), "in.txt": IN4567}),
    Case("decode", ["D", "in.txt", "out.txt"], {"in.txt": IN4567},
         after={"out.txt": lines(7, 6, 4, 5)}),
    Case("lower-case k", ["k", "in.txt", "out.txt"], {"in.txt": IN4567},
         after={"out.txt": lines(6, 7, 5, 4)}),
    Case("Kxyz", ["Kxyz", "in.txt", "out.txt"], {"in.txt": IN4567},
         after={"out.txt": lines(6, 7, 5, 4)}),
    Case("encode -1", ["K", "in.txt", "out.txt"], {"in.txt": b"-1\r\n"},
         after={"out.txt": lines(-2147483648)}),
    Case("decode -1", ["D", "in.txt", "out.txt"], {"in.txt": b"-1\r\n"},
         after={"out.txt": lines(0)}),
    Case("decode $FF", ["D", "in.txt", "out.txt"], {"in.txt": b"$FF\r\n"},
         after={"out.txt": lines(170)}),
    Case("leading spaces", ["K", "in.txt", "out.txt"], {"in.txt": b"  12\r\n"},
         after={"out.txt": lines(10)}),
    Case("no final line end", ["K", "in.txt", "out.txt"], {"in.txt": b"5"},
         after={"out.txt": lines(7)}),
    Case("LF line ends, hex forms", ["D", "in.txt", "out.txt"],
         {"in.txt": b"0x1f\nx1F\n-$10\n$FFFFFFFF\n"}, after={"out.txt": lines(21, 21, 0, 0)}),
    Case("Ctrl-Z ends the data", ["K", "in.txt", "out.txt"], {"in.txt": b"12\x1a34\r\n"},
         after={"out.txt": lines(10)}),
    Case("/dev/null as output", ["K", "in.txt", "/dev/null"], {"in.txt": IN4567}),
    Case("a FIFO as output", ["K", "in.txt", "fifo"], {"in.txt": IN4567},
         setup=fifo_reader("fifo", lines(6, 7, 5, 4))),

    # failures: the report, status 1, and the whole 128-byte blocks of output
    Case("empty input", ["K", "in.txt", "out.txt"], {"in.txt": b"", "out.txt": OLD}, status=1,
         stderr=not_an_integer(b""), after={"out.txt": b""}),
    Case("bad first line", ["K", "in.txt", "out.txt"], {"in.txt": b"abc\r\n4\r\n"}, status=1,
         stderr=not_an_integer(b"abc"), after={"out.txt": b""},
         verify=names_raising_function("ParseInteger")),
    Case("bad line in the middle", ["K", "in.txt", "out.txt"], {"in.txt": b"4\r\n5\r\nx\r\n6\r\n"},
         status=1, stderr=not_an_integer(b"x"), after={"out.txt": b""}),
    Case("second line empty", ["K", "in.txt", "out.txt"], {"in.txt": b"7\r\n\r\n"}, status=1,
         stderr=not_an_integer(b""), after={"out.txt": b""}),
    Case("line of spaces", ["K", "in.txt", "out.txt"], {"in.txt": b"   \r\n"}, status=1,
         stderr=not_an_integer(b"   ")),
    Case("trailing space", ["K", "in.txt", "out.txt"], {"in.txt": b"12 \r\n"}, status=1,
         stderr=not_an_integer(b"12 "), after={"out.txt": b""}),
    Case("bad line after more than 128 bytes of output", ["K", "in.txt", "out.txt"],
         {"in.txt": b"4\r\n" * 50 + b"abc\r\n4\r\n"}, status=1, stderr=not_an_integer(b"abc"),
         after={"out.txt": (b"6\r\n" * 50)[:128]}),
    Case("very long bad line is cut", ["K", "in.txt", "out.txt"],
         {"in.txt": LONG_BAD_LINE + b"\r\n"}, status=1, stderr=not_an_integer(LONG_BAD_LINE)),
    Case("output to a full disk", ["K", "in.txt", "/dev/full"], {"in.txt": IN4567}, status=1,
         stderr=Report(b"EInOutError", b"Disk full"), verify=names_raising_function("LineWriter::")),
    Case("FIFO reader goes away", ["K", "in.txt", "fifo"], {"in.txt": b"4\n" * 200000},
         setup=reader_that_leaves("fifo", 10), status=1,
         stderr=Report(b"EInOutError", b"I/O error 109")),
    Case("out of memory", ["K", "in.txt", "out.txt"], {"in.txt": b"1" * (96 << 20)},
         memory_limit=64 << 20, status=1, stderr=Report(b"EOutOfMemory", b"Out of memory"),
         after={"out.txt": b""}),
]


def limit_memory(limit):
    if limit is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run_case(case, options):
    program, launcher = options.program, options.launcher
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-") as folder:
        for name, data in case.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        helper = case.setup(folder) if case.setup else None
        args = [a.replace("{folder}", folder) for a in case.args]
        stdin = open(os.path.join(folder, case.stdin), "rb") if case.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(launcher + [program] + args, cwd=folder, stdin=stdin,
                                  capture_output=True, timeout=60,
                                  preexec_fn=limit_memory(case.memory_limit))
        finally:
            if case.stdin:
                stdin.close()
        problems = []
        if helper and helper.wait(timeout=60) != 0:
            problems.append("the FIFO's reader did not get what it expected")
        if done.returncode != case.status:
            problems.append(f"status {done.returncode}, expected {case.status}")
        if done.stdout:
            problems.append(f"standard output {done.stdout!r}")
        if isinstance(case.stderr, Report):
            problems += case.stderr.problems(done.stderr, options.module)
        elif done.stderr != case.stderr:
            problems.append(f"standard error {done.stderr!r}, expected {case.stderr!r}")
        if case.verify:
            problems += case.verify(done, options)
        for name, expected in case.after.items():
            path = os.path.join(folder, name)
            if expected is GONE:
                if os.path.lexists(path):
                    problems.append(f"{name} exists")
            elif not os.path.isfile(path):
                problems.append(f"{name} is missing")
            else:
                with open(path, "rb") as f:
                    actual = f.read()
                if actual != expected:
                    problems.append(f"{name} holds {actual[:200]!r}, expected {expected[:200]!r}")
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--addr2line", default="",
                        help="check reported locations with this addr2line")
    parser.add_argument("--no-memory-limit", action="store_true",
                        help="skip cases that limit the address space (sanitizers need it all)")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.launcher = shlex.split(options.launcher)
    options.module = os.path.basename(options.program).encode()
    failed = 0
    selected = [c for c in CASES if options.only in c.name
                and not (options.no_memory_limit and c.memory_limit)]
    for case in selected:
        problems = run_case(case, options)
        if problems:
            failed += 1
            print(f"FAIL {case.name}: " + "; ".join(problems))
    print(f"{len(selected) - failed} passed, {failed} failed")
    return 1 if failed or not selected else 0


if __name__ == "__main__":
    sys.exit(main())
