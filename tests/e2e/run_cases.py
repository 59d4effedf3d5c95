#!/usr/bin/env python3
"""Runs the built grayconv as a separate process, one fresh folder per case, and compares its
exit status, standard output, standard error and the files it leaves behind.

Usage: run_cases.py PROGRAM [--launcher COMMAND] [--only SUBSTRING] [--addr2line PATH]
                    [--strace PATH]
A launcher (an emulator, say) is put in front of the program on every run. The scenarios of runs
racing for one output (output_races.py) need strace, and are skipped by name without it; cases
run under a locale compiled here need localedef and the locales package's sources, and are
skipped by name without them.
"""
import argparse
import os
import re
import resource
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import output_races
from common import read, write

GONE = object()  # a file that must not exist afterwards


def lines(*values):
    return b"".join(str(v).encode() + b"\r\n" for v in values)


class Report:
    """The failure report of one kind and message, as standard error must hold it whole."""

    def __init__(self, kind, message, module=None):
        self.kind = kind
        self.message = message
        self.module = module  # the executable's name, where it is not the program's own

    def problems(self, actual, module):
        module = self.module or module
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
                 setup=None, stdin=None, memory_limit=None, verify=None, unprivileged=False,
                 modes=None, systems=("posix", "windows"), umask=None, file_size_limit=None,
                 program_as=None, locale=None):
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
        self.unprivileged = unprivileged  # run as nobody, so that permissions apply even to root
        self.modes = modes or {}    # file name -> permission bits set before the run
        self.systems = systems      # the systems whose build the case applies to
        self.umask = umask          # the file creation mask the program starts with
        self.file_size_limit = file_size_limit  # bytes a file may grow to (RLIMIT_FSIZE)
        # Where in the folder a copy of the program is run from; {name} is the program's name.
        # A function of the folder's path gives it where it depends on that path's length.
        self.program_as = program_as
        self.locale = locale        # the locale the run starts in, compiled for the suite


IN4567 = b"4\r\n5\r\n6\r\n7\r\n"
# Cases that need POSIX files (/proc, /dev, FIFOs, permissions) or POSIX process limits.
POSIX_ONLY = ("posix",)
WINDOWS_ONLY = ("windows",)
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
MANY = b"".join(b"%d\n" % n for n in range(100_000))
MANY_ENCODED = b"".join(b"%d\r\n" % (n ^ (n >> 1)) for n in range(100_000))
# Enough for several 1 MiB written blocks, and read in chunks where the machine has the cores.
MORE = b"".join(b"%d\n" % n for n in range(400_000))
MORE_ENCODED = b"".join(b"%d\r\n" % (n ^ (n >> 1)) for n in range(400_000))
# Large enough to be converted in chunks on every core.
LARGE_NUMBERS = range(-200_000, 200_000)
LARGE_LINES = [b"%d\r\n" % n for n in LARGE_NUMBERS]


def encode(n):
    """K as the program does it: on the 32-bit pattern, with a logical shift."""
    pattern = n & 0xFFFFFFFF
    code = pattern ^ (pattern >> 1)
    return code - (1 << 32) if code >= 1 << 31 else code


LARGE_ENCODED = [b"%d\r\n" % encode(n) for n in LARGE_NUMBERS]
# Longer than twice the classic MAX_PATH, so the module path is asked for three times.
LONG_FOLDER = "/".join(letter * 200 for letter in "abc")
# Under Wine in this locale the ANSI code page is 932, where 表 is 95 5C: its second byte is a
# backslash's. The file name on disk is UTF-8, as the locale has it.
DOUBLE_BYTE_LOCALE = "ja_JP.UTF-8"


def table_exe_at_byte_260(folder):
    """Where in `folder` 表.exe has its 表 start at byte 260 of the path Wine gives the program
    (Z: and the folder's path): the last byte of the first 261-byte buffer it is read into, where
    a two-byte character does not fit whole."""
    before = len(("Z:" + folder + "\\").encode("cp932"))
    return "a" * max(1, 260 - before - 1) + "/表.exe"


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
         after={"out.txt": GONE}, systems=POSIX_ONLY),
    Case("output in a missing folder", ["K", "in.txt", "nowhere/out.txt"], {"in.txt": IN4567},
         after={"in.txt": IN4567}),
    Case("directory as output", ["K", "in.txt", "dir"], {"in.txt": IN4567}, setup=mkdir("dir")),

    Case("unreadable input", ["K", "in.txt", "out.txt"], {"in.txt": IN4567},
         modes={"in.txt": 0o000}, unprivileged=True, after={"out.txt": GONE}, systems=POSIX_ONLY),
    Case("output in a read-only folder", ["K", "in.txt", "ro/out.txt"], {"in.txt": IN4567},
         setup=mkdir("ro"), modes={"ro": 0o555}, unprivileged=True,
         after={"ro/out.txt": GONE}, systems=POSIX_ONLY),
    Case("read-only output file", ["K", "in.txt", "out.txt"], {"in.txt": IN4567, "out.txt": OLD},
         modes={"out.txt": 0o444}, unprivileged=True, after={"out.txt": OLD}, systems=POSIX_ONLY),

    Case("a new output gets 0666 less the umask", ["K", "in.txt", "out.txt"], {"in.txt": IN4567},
         umask=0o027, systems=POSIX_ONLY, after={"out.txt": lines(6, 7, 5, 4)},
         verify=lambda done, options: [] if os.stat(os.path.join(done.folder, "out.txt")).st_mode
         & 0o777 == 0o640 else ["out.txt has the wrong mode"]),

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
         after={"in.txt": IN4567}, systems=POSIX_ONLY),
    Case("/dev/stdin redirected from the input", ["D", "in.txt", "/dev/stdin"],
         {"in.txt": IN4567}, stdin="in.txt", after={"in.txt": IN4567}, systems=POSIX_ONLY),

    # a command line the system hands over as one string, quoted by the process start
    Case("file names with spaces", ["K", "my numbers.txt", "my codes.txt"],
         {"my numbers.txt": IN4567}, after={"my codes.txt": lines(6, 7, 5, 4)},
         systems=WINDOWS_ONLY),
    Case("an empty argument among them", ["K", "", "in.txt", "out.txt"], {"in.txt": IN4567},
         after={"out.txt": lines(6, 7, 5, 4)}, systems=WINDOWS_ONLY),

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
    Case("/dev/null as output", ["K", "in.txt", "/dev/null"], {"in.txt": IN4567}, systems=POSIX_ONLY),
    Case("a FIFO as output", ["K", "in.txt", "fifo"], {"in.txt": IN4567},
         setup=fifo_reader("fifo", lines(6, 7, 5, 4)), systems=POSIX_ONLY),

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
         stderr=Report(b"EInOutError", b"Disk full"), verify=names_raising_function("LineWriter::"), systems=POSIX_ONLY),
    Case("a large input", ["K", "in.txt", "out.txt"], {"in.txt": b"".join(LARGE_LINES)},
         after={"out.txt": b"".join(LARGE_ENCODED)}),
    Case("a large input with a bad line", ["K", "in.txt", "out.txt"],
         {"in.txt": b"".join(LARGE_LINES[:250_000] + [b"12x\r\n"] + LARGE_LINES[250_000:])},
         status=1, stderr=not_an_integer(b"12x"),
         after={"out.txt": b"".join(LARGE_ENCODED[:250_000])[:len(b"".join(
             LARGE_ENCODED[:250_000])) // 128 * 128]}),
    # A file-size limit cuts a write short, then fails the next: what the system took stays.
    *[Case(f"file-size limit of {limit} bytes", ["K", "in.txt", "out.txt"], {"in.txt": data},
           file_size_limit=limit, status=1, stderr=Report(b"EInOutError", b"Disk full"),
           after={"out.txt": encoded[:limit]}, systems=POSIX_ONLY)
      for limit, data, encoded in ((1000, MANY, MANY_ENCODED), (70_000, MANY, MANY_ENCODED),
                                   (2_500_000, MORE, MORE_ENCODED))],
    Case("FIFO reader goes away", ["K", "in.txt", "fifo"], {"in.txt": b"4\n" * 200000},
         setup=reader_that_leaves("fifo", 10), status=1,
         stderr=Report(b"EInOutError", b"I/O error 109"), systems=POSIX_ONLY),
    Case("100 MB valid line", ["K", "in.txt", "out.txt"],
         {"in.txt": b" " * (100 << 20) + b"42\r\n"}, after={"out.txt": lines(63)},
         memory_limit=400 << 20, systems=POSIX_ONLY),
    Case("100 MB invalid line", ["K", "in.txt", "out.txt"],
         {"in.txt": b" " * (100 << 20) + b"4 2\r\n"}, status=1,
         stderr=not_an_integer(b" " * (100 << 20) + b"4 2"), after={"out.txt": b""}, systems=POSIX_ONLY),
    # the report names the executable by its whole file name
    Case("run from a folder path of over 600 characters", ["K", "in.txt", "out.txt"],
         {"in.txt": b"x"}, program_as=LONG_FOLDER + "/{name}", status=1,
         stderr=not_an_integer(b"x"), after={"out.txt": b""}),
    Case("an executable named with a character ending in a backslash's byte (code page 932)",
         ["K", "in.txt", "out.txt"], {"in.txt": b"x"}, program_as="表.exe",
         locale=DOUBLE_BYTE_LOCALE, status=1,
         stderr=Report(b"EConvertError", b"'x' is not a valid integer value",
                       module="表.exe".encode("cp932")),
         after={"out.txt": b""}, systems=WINDOWS_ONLY),
    Case("an executable named with a two-byte character across the end of the first buffer "
         "(code page 932)", ["K", "in.txt", "out.txt"], {"in.txt": b"x"},
         program_as=table_exe_at_byte_260, locale=DOUBLE_BYTE_LOCALE, status=1,
         stderr=Report(b"EConvertError", b"'x' is not a valid integer value",
                       module="表.exe".encode("cp932")),
         after={"out.txt": b""}, systems=WINDOWS_ONLY),
    Case("out of memory", ["K", "in.txt", "out.txt"], {"in.txt": b"1" * (96 << 20)},
         memory_limit=64 << 20, status=1, stderr=Report(b"EOutOfMemory", b"Out of memory"),
         after={"out.txt": b""}, systems=POSIX_ONLY),
]


NOBODY = 65534


def before_exec(case):
    """What the child does before it runs the program: limits and privileges."""
    steps = []
    if case.memory_limit is not None:
        steps.append(lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                (case.memory_limit, case.memory_limit)))
    if case.file_size_limit is not None:
        steps.append(lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                (case.file_size_limit, case.file_size_limit)))
    if case.umask is not None:
        steps.append(lambda: os.umask(case.umask))
    if case.unprivileged and os.geteuid() == 0:
        steps.append(lambda: (os.setgroups([]), os.setgid(NOBODY), os.setuid(NOBODY)))
    if not steps:
        return None
    return lambda: [step() for step in steps]


def run_case(case, options):
    program, launcher = options.program, options.launcher
    if case.unprivileged and options.unprivileged_program:
        program = options.unprivileged_program
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-") as folder:
        for name, data in case.files.items():
            write(folder, name, data)
        if case.program_as:
            relative = (case.program_as(folder) if callable(case.program_as)
                        else case.program_as.format(name=os.path.basename(program)))
            program = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy2(options.program, program)
        env = None
        if case.locale:
            env = dict(os.environ, LC_ALL=case.locale, LOCPATH=options.locales)
        helper = case.setup(folder) if case.setup else None
        for name, mode in case.modes.items():
            os.chmod(os.path.join(folder, name), mode)
        if case.unprivileged:
            os.chmod(folder, 0o777)
        args = [a.replace("{folder}", folder) for a in case.args]
        stdin = open(os.path.join(folder, case.stdin), "rb") if case.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(launcher + [program] + args, cwd=folder, stdin=stdin,
                                  capture_output=True, timeout=60, env=env,
                                  preexec_fn=before_exec(case))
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
            done.folder = folder
            problems += case.verify(done, options)
        for name, expected in case.after.items():
            path = os.path.join(folder, name)
            if expected is GONE:
                if os.path.lexists(path):
                    problems.append(f"{name} exists")
            elif not os.path.isfile(path):
                problems.append(f"{name} is missing")
            else:
                actual = read(folder, name)
                if actual != expected:
                    problems.append(f"{name} holds {actual[:200]!r}, expected {expected[:200]!r}")
        return problems


# Scenarios with more than one process, or a terminal, told step by step.

def wait_until_open(pid, path, seconds=10):
    """Waits until the process has the file open."""
    wanted = os.path.realpath(path)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except FileNotFoundError:
            return False  # the process is gone
        for fd in fds:
            # A file the process closes after the listing (as the loader does with libraries,
            # often under qemu) has no link left to read: it is not the one waited for.
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == wanted:
                    return True
            except FileNotFoundError:
                pass
        time.sleep(0.01)
    return False


def start(options, folder, args):
    """Starts the program in the background."""
    return subprocess.Popen(options.launcher + [options.program] + args, cwd=folder,
                            stderr=subprocess.PIPE)


def stops_silently(options, folder, args):
    """Runs the program and returns the problems if it does not stop silently with status 0."""
    done = subprocess.run(options.launcher + [options.program] + args, cwd=folder,
                          capture_output=True, timeout=60)
    if done.returncode != 0 or done.stdout or done.stderr:
        return [f"second run: status {done.returncode}, {done.stderr!r}"]
    return []


def scenario_input_is_locked_while_read(options, folder):
    """A running grayconv holds its input: a second one cannot make it its output."""
    write(folder, "in.txt", IN4567)
    write(folder, "other.txt", b"1\r\n")
    os.mkfifo(os.path.join(folder, "fifo"))
    # The first run opens in.txt, then waits for a reader of its output FIFO.
    first = start(options, folder, ["K", "in.txt", "fifo"])
    problems = []
    if not wait_until_open(first.pid, os.path.join(folder, "in.txt")):
        problems.append("the first run never opened its input")
    problems += stops_silently(options, folder, ["K", "other.txt", "in.txt"])
    with open(os.path.join(folder, "fifo"), "rb") as reader:
        piped = reader.read()
    first.wait(timeout=60)
    if piped != lines(6, 7, 5, 4) or first.returncode != 0:
        problems.append(f"first run: status {first.returncode}, wrote {piped!r}")
    if read(folder, "in.txt") != IN4567:
        problems.append(f"in.txt changed to {read(folder, 'in.txt')!r}")
    return problems


def scenario_one_writer_at_a_time(options, folder):
    """Two runs on one output at once: one writes it, the other stops silently."""
    # Longer than the first run's output, so that two writers would leave a mixture.
    write(folder, "b.txt", b"1\r\n" * 100)
    os.mkfifo(os.path.join(folder, "fifo"))
    # The first run holds out.txt while it waits for its input from the FIFO.
    first = start(options, folder, ["K", "fifo", "out.txt"])
    with open(os.path.join(folder, "fifo"), "wb") as writer:
        problems = []
        if not wait_until_open(first.pid, os.path.join(folder, "out.txt")):
            problems.append("the first run never created its output")
        problems += stops_silently(options, folder, ["K", "b.txt", "out.txt"])
        writer.write(IN4567)
    first.wait(timeout=60)
    if first.returncode != 0 or read(folder, "out.txt") != lines(6, 7, 5, 4):
        problems.append(f"first run: status {first.returncode}, out.txt "
                        f"{read(folder, 'out.txt')!r}")
    return problems


def scenario_terminal_gets_each_line_at_once(options, folder):
    """On a terminal each line shows as soon as it is converted, before the input ends."""
    import pty
    import tty
    leader, follower = pty.openpty()
    tty.setraw(follower)
    os.mkfifo(os.path.join(folder, "fifo"))
    run = start(options, folder, ["K", "fifo", os.ttyname(follower)])
    problems = []
    with open(os.path.join(folder, "fifo"), "wb", buffering=0) as writer:
        for number, code in ((4, b"6\r\n"), (5, b"7\r\n")):
            writer.write(b"%d\r\n" % number)
            received = b""
            deadline = time.monotonic() + 10
            while received != code and time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 0.1)
                if ready:
                    received += os.read(leader, 100)
            if received != code:
                problems.append(f"after {number} the terminal showed {received!r}")
    run.wait(timeout=60)
    os.close(leader)
    os.close(follower)
    if run.returncode != 0:
        problems.append(f"status {run.returncode}")
    return problems


def scenario_running_input_is_shared_for_reading_only(options, folder):
    """A second process cannot write a file that a running grayconv reads."""
    write(folder, "in.txt", b"4\r\n" * 100_000)
    write(folder, "other.txt", b"1\r\n")
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    # The first run writes into a FIFO that nobody drains yet: once the pipe is full it waits,
    # still reading in.txt.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    first = start(options, folder, ["K", "in.txt", "fifo"])
    problems = []
    if not wait_until_open(first.pid, os.path.join(folder, "in.txt")):
        problems.append("the first run was not seen reading in.txt")
    problems += stops_silently(options, folder, ["D", "other.txt", "in.txt"])
    if first.poll() is not None:
        problems.append("the first run ended before the second one tried")
    os.set_blocking(reader, True)
    with os.fdopen(reader, "rb") as drained:
        piped = drained.read()
    first.wait(timeout=60)
    if read(folder, "in.txt") != b"4\r\n" * 100_000:
        problems.append("in.txt changed")
    if first.returncode != 0 or piped != b"6\r\n" * 100_000:
        problems.append(f"first run: status {first.returncode}, {len(piped)} bytes piped")
    return problems


scenario_running_input_is_shared_for_reading_only.systems = ("posix", "windows")


def scenario_fifo_as_input_and_output(options, folder):
    """A FIFO named as both input and output stops silently at once."""
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    run = start(options, folder, ["K", "fifo", "fifo"])
    # Opening the FIFO's input waits for a writer: this one writes nothing, so only the refusal
    # of the output as the very file being read can end the run.
    writer = os.open(fifo, os.O_WRONLY)
    try:
        status = run.wait(timeout=10)
    except subprocess.TimeoutExpired:
        run.kill()
        run.wait()
        return ["the run did not stop: it took its own input as its output"]
    finally:
        os.close(writer)
    report = run.stderr.read()
    run.stderr.close()
    if status != 0 or report:
        return [f"status {status}, standard error {report!r}"]
    return []


def run_with_stdout(options, folder, args, stdout_fd):
    return subprocess.run(options.launcher + [options.program] + args, cwd=folder,
                          stdout=stdout_fd, stderr=subprocess.PIPE, timeout=60)


def scenario_stdout_appended_keeps_what_was_there(options, folder):
    """/dev/stdout appended to a file (>>) keeps what the file held."""
    write(folder, "in.txt", b"4\n5\n6\n")
    write(folder, "log.txt", b"old\n")
    with open(os.path.join(folder, "log.txt"), "ab") as log:
        done = run_with_stdout(options, folder, ["K", "in.txt", "/dev/stdout"], log.fileno())
    problems = [] if done.returncode == 0 and not done.stderr else [f"status {done.returncode}"]
    if read(folder, "log.txt") != b"old\n" + lines(6, 7, 5):
        problems.append(f"log.txt holds {read(folder, 'log.txt')!r}")
    return problems


def scenario_stdout_between_other_writes(options, folder):
    """/dev/stdout within a redirected group lands between what comes before and after."""
    write(folder, "in.txt", b"4\n5\n6\n")
    with open(os.path.join(folder, "both.txt"), "wb", buffering=0) as both:
        both.write(b"header\n")
        done = run_with_stdout(options, folder, ["K", "in.txt", "/dev/stdout"], both.fileno())
        both.write(b"footer\n")
        # A later run through the same open file must not find it still locked.
        again = run_with_stdout(options, folder, ["K", "in.txt", "both.txt"], both.fileno())
    problems = [] if done.returncode == 0 and not done.stderr else [f"status {done.returncode}"]
    if again.returncode != 0 or again.stderr:
        problems.append(f"second run: status {again.returncode}")
    expected = b"header\n" + lines(6, 7, 5) + b"footer\n" + lines(6, 7, 5)
    if read(folder, "both.txt") != expected:
        problems.append(f"both.txt holds {read(folder, 'both.txt')!r}")
    return problems


SCENARIOS = [scenario_input_is_locked_while_read, scenario_one_writer_at_a_time,
             scenario_terminal_gets_each_line_at_once,
             scenario_running_input_is_shared_for_reading_only,
             scenario_stdout_appended_keeps_what_was_there, scenario_stdout_between_other_writes,
             scenario_fifo_as_input_and_output]
RACES = output_races.SCENARIOS  # need --strace


def run_scenario(scenario, options):
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-") as folder:
        return scenario(options, folder)


def compile_locales(names, folder):
    """Compiles locales such as ja_JP.UTF-8 into `folder`, for LOCPATH, so that nothing outside
    it changes. Returns why that failed, or None."""
    localedef = shutil.which("localedef")
    if not localedef:
        return "no localedef"
    for name in names:
        source, charmap = name.split(".")
        done = subprocess.run([localedef, "-i", source, "-f", charmap,
                               os.path.join(folder, name)], capture_output=True, text=True)
        if done.returncode != 0:
            said = (done.stderr + done.stdout).strip().splitlines() or [f"status {done.returncode}"]
            return (f"localedef could not make {name} (the locales package has its sources): "
                    f"{said[-1]}")
    return None


def place_for_nobody(program):
    """A copy of the program that an unprivileged user can run, wherever the build lies: the
    build folder may sit in a folder that only its owner may enter."""
    folder = tempfile.mkdtemp(prefix="grayconv-e2e-program-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    os.chmod(copy, 0o755)
    return folder, copy


def permissions_apply_to_me():
    """Whether this user is kept out of a file by its permission bits."""
    with tempfile.NamedTemporaryFile() as probe:
        os.chmod(probe.name, 0)
        try:
            open(probe.name, "rb").close()
            return False
        except PermissionError:
            return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--addr2line", default="",
                        help="check reported locations with this addr2line")
    parser.add_argument("--no-memory-limit", action="store_true",
                        help="skip cases that limit the address space (sanitizers need it all)")
    parser.add_argument("--system", choices=("posix", "windows"), default="posix",
                        help="the system the program was built for (windows runs under Wine)")
    parser.add_argument("--no-scenarios", action="store_true",
                        help="skip the scenarios that need /proc, FIFOs and terminals")
    parser.add_argument("--strace", default="",
                        help="time the scenarios of runs racing for one output with this strace")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.launcher = shlex.split(options.launcher)
    options.module = os.path.basename(options.program).encode()
    failed = 0
    skipped = []
    options.unprivileged_program = None
    program_folder = None
    # Cases that need permissions to apply run as nobody when this is root; a user whom
    # permissions do not bind, and who cannot become another, cannot run them at all.
    can_be_unprivileged = True
    if os.geteuid() == 0:
        program_folder, options.unprivileged_program = place_for_nobody(options.program)
    else:
        can_be_unprivileged = permissions_apply_to_me()
    cases = [c for c in CASES if options.system in c.systems
             and not (options.no_memory_limit and c.memory_limit)]
    locales = {c.locale for c in cases if c.locale and options.only in c.name}
    options.locales = tempfile.mkdtemp(prefix="grayconv-e2e-locales-")
    why_not = compile_locales(sorted(locales), options.locales) if locales else None
    if why_not:
        for case in cases:
            if case.locale and options.only in case.name:
                skipped.append(case.name)
                print(f"SKIP {case.name}: {why_not}")
        cases = [c for c in cases if not c.locale]
    for case in cases:
        if case.unprivileged and not can_be_unprivileged and options.only in case.name:
            skipped.append(case.name)
            print(f"SKIP {case.name}: permissions do not bind this user, who cannot drop "
                  "privileges")
    selected = [(c.name, lambda c=c: run_case(c, options)) for c in cases
                if can_be_unprivileged or not c.unprivileged]
    if not options.no_scenarios:
        selected += [(s.__doc__, lambda s=s: run_scenario(s, options)) for s in SCENARIOS
                     if options.system in getattr(s, "systems", POSIX_ONLY)]
        if options.system == "posix" and not options.launcher:
            for race in RACES:
                if options.strace:
                    selected.append((race.__doc__, lambda s=race: run_scenario(s, options)))
                elif options.only in race.__doc__:
                    skipped.append(race.__doc__)
                    print(f"SKIP {race.__doc__}: no strace to time the runs")
    selected = [(name, run) for name, run in selected if options.only in name]
    for name, run in selected:
        try:
            problems = run()
        except Exception as error:  # a fault of the harness fails this case only
            problems = [f"harness error: {error!r}"]
        if problems:
            failed += 1
            print(f"FAIL {name}: " + "; ".join(problems))
    if program_folder:
        shutil.rmtree(program_folder)
    shutil.rmtree(options.locales)
    print(f"{len(selected) - failed} passed, {failed} failed, {len(skipped)} skipped")
    return 1 if failed or not selected else 0


if __name__ == "__main__":
    sys.exit(main())
