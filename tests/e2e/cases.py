"""The end-to-end case table: each row runs the built program once in a fresh folder and says
what its exit status, standard output, standard error and the files it leaves must be.
test_cases.py runs every row as a test of the row's name.

Large inputs and outputs are given as functions that make them when their case runs, so that
reading the table (as every xdist worker does) costs little.
"""
import functools
import os
import re
import subprocess
import sys

from harness import difference

GONE = object()  # a file that must not exist afterwards


def made(value):
    """Bytes of the table: as given, or made now by the function given."""
    return value() if callable(value) else value


def lines(*values):
    return b"".join(str(v).encode() + b"\r\n" for v in values)


class Report:
    """The failure report of one kind and message, as standard error must hold it whole."""

    def __init__(self, kind, message, module=None):
        self.kind = kind
        self.message = message  # bytes, or a function that makes them
        self.module = module  # the executable's name, where it is not the program's own

    def problems(self, actual, module):
        module = self.module or module
        message = made(self.message)
        head = re.match(rb"Exception \S+ in module \S+ at ([0-9A-F]{8})\.\r\n", actual)
        digits = head.group(1) if head else b"XXXXXXXX"
        full_stop = b"." if message and not message.endswith(b".") else b""
        composed = (b"Exception " + self.kind + b" in module " + module + b" at " + digits +
                    b".\r\n" + message + full_stop + b"\r\n")
        expected = composed[:1023] + b"\r\n"
        return [difference("standard error", actual, expected)]


def not_an_integer(line):
    """The report of a line that is no number; the line may be a function that makes it."""
    return Report(b"EConvertError",
                  lambda: b"'" + made(line) + b"' is not a valid integer value")


class Case:
    """One row: the run, and what it must give. Bytes anywhere in a row may be given as a
    function that makes them."""

    def __init__(self, name, args, files=None, status=0, after=None, stderr=b"",
                 setup=None, stdin=None, memory_limit=None, verify=None, unprivileged=False,
                 modes=None, systems=("posix", "windows"), umask=None, file_size_limit=None,
                 program_as=None, locale=None):
        self.name = name
        self.args = args            # arguments after the program's name
        self.files = files or {}    # file name -> bytes, laid out before the run
        self.status = status
        self.after = after or {}    # file name -> bytes (or GONE) expected afterwards
        self.stderr = stderr        # bytes, or the Report it must hold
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


@functools.cache
def large_lines():
    return [b"%d\r\n" % n for n in LARGE_NUMBERS]


def encode(n):
    """K as the program does it: on the 32-bit pattern, with a logical shift."""
    pattern = n & 0xFFFFFFFF
    code = pattern ^ (pattern >> 1)
    return code - (1 << 32) if code >= 1 << 31 else code


@functools.cache
def large_encoded():
    return [b"%d\r\n" % encode(n) for n in LARGE_NUMBERS]


def large_encoded_until_bad_line():
    """What a run that fails at line 250,000 of the large input has written: whole 128-byte
    blocks."""
    written = b"".join(large_encoded()[:250_000])
    return written[:len(written) // 128 * 128]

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
    Case("a large input", ["K", "in.txt", "out.txt"],
         {"in.txt": lambda: b"".join(large_lines())},
         after={"out.txt": lambda: b"".join(large_encoded())}),
    Case("a large input with a bad line", ["K", "in.txt", "out.txt"],
         {"in.txt": lambda: b"".join(large_lines()[:250_000] + [b"12x\r\n"] +
                                     large_lines()[250_000:])},
         status=1, stderr=not_an_integer(b"12x"),
         after={"out.txt": large_encoded_until_bad_line}),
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
         {"in.txt": lambda: b" " * (100 << 20) + b"42\r\n"}, after={"out.txt": lines(63)},
         memory_limit=400 << 20, systems=POSIX_ONLY),
    Case("100 MB invalid line", ["K", "in.txt", "out.txt"],
         {"in.txt": lambda: b" " * (100 << 20) + b"4 2\r\n"}, status=1,
         stderr=not_an_integer(lambda: b" " * (100 << 20) + b"4 2"), after={"out.txt": b""},
         systems=POSIX_ONLY),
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
    Case("out of memory", ["K", "in.txt", "out.txt"], {"in.txt": lambda: b"1" * (96 << 20)},
         memory_limit=64 << 20, status=1, stderr=Report(b"EOutOfMemory", b"Out of memory"),
         after={"out.txt": b""}, systems=POSIX_ONLY),
]
