"""Where the output's file system gains from it, a run reserves the disk room for each block just
before writing it. Each test, named by its first line, ends a run in one way and checks, by the
file's extents, that no room is left past the output's end, whatever ended the run. And a process appending to the output beside a run
keeps what it appended after the run's last write.

The outputs are written in the system's temporary folder, and on a small ext4 file system where
this process may mount one (as root), which is then filled.
"""
import contextlib
import fcntl
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import pytest

from harness import difference, needed, no_problems, read, write

WRITE_BLOCK = 1024 * 1024
# Enough lines for the chunks and for several written blocks.
NUMBERS = range(700_000)
INPUT = b"".join(b"%d\n" % n for n in NUMBERS)
OUTPUT = b"".join(b"%d\r\n" % (n ^ (n >> 1)) for n in NUMBERS)
SIGNALLED_RUNS = 12  # runs ended by each signal, at moments spread over the writing
# The leak checker cannot work under a tracer; a sanitizer build runs without it there.
TRACED_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


FS_IOC_FIEMAP = 0xC020660B
FIEMAP_HEADER = struct.Struct("=QQIIII")
FIEMAP_EXTENT = struct.Struct("=QQQQQIIII")
EXTENTS_AT_A_TIME = 256


def extents(path):
    """The file's extents as (first byte, bytes), those of room reserved past its end included;
    None where the file system cannot tell."""
    found, start = [], 0
    with open(path, "rb") as f:
        while True:
            request = bytearray(FIEMAP_HEADER.pack(start, 2**64 - 1 - start, 0, 0,
                                                   EXTENTS_AT_A_TIME, 0) +
                                bytes(FIEMAP_EXTENT.size * EXTENTS_AT_A_TIME))
            try:
                fcntl.ioctl(f.fileno(), FS_IOC_FIEMAP, request)
            except OSError:
                return None
            mapped = FIEMAP_HEADER.unpack_from(request)[3]
            for i in range(mapped):
                logical, _, length, *_ = FIEMAP_EXTENT.unpack_from(
                    request, FIEMAP_HEADER.size + i * FIEMAP_EXTENT.size)
                found.append((logical, length))
            if mapped < EXTENTS_AT_A_TIME:
                return found
            start = found[-1][0] + found[-1][1]


def room_problems(path, what, allowed=0):
    """Problems where the file holds room past its end's block, beyond `allowed` bytes."""
    if not os.path.exists(path):
        return []
    status = os.stat(path)
    mapped = extents(path)
    if mapped is None:
        return []
    block = os.statvfs(path).f_bsize
    end = -(-status.st_size // block) * block
    past = sum(max(0, logical + length - max(logical, end)) for logical, length in mapped)
    if past > allowed:
        return [f"{what}: {past} bytes of room past the end of its {status.st_size} bytes"]
    return []


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(options, folder, args, **popen):
    popen.setdefault("preexec_fn", no_core_files)
    return subprocess.Popen(options.launcher + [options.program] + args, cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **popen)


def finish(process):
    try:
        _, error = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return None, b"timed out"
    return process.returncode, error


def written_size(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return 0


def wait_for_size(process, path, size, seconds=20):
    """Waits until the output holds `size` bytes or the run ends; whether it got there."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if written_size(path) >= size:
            return True
        time.sleep(0.0005)
    return written_size(path) >= size


def scenario_success(options, folder):
    """A run that converts everything leaves no room past the output's end."""
    write(folder, "in.txt", INPUT)
    status, error = finish(start(options, folder, ["K", "in.txt", "out.txt"]))
    problems = [] if status == 0 and not error else [f"status {status}, {error[:200]!r}"]
    problems.append(difference("out.txt", read(folder, "out.txt"), OUTPUT))
    return problems + room_problems(os.path.join(folder, "out.txt"), "converted")


def scenario_bad_line(options, folder):
    """A run stopped by a bad line after several blocks leaves no room past the output's end."""
    bad_at = 500_000
    write(folder, "in.txt", b"".join(b"%d\n" % n for n in NUMBERS[:bad_at]) + b"x\n")
    status, _ = finish(start(options, folder, ["K", "in.txt", "out.txt"]))
    problems = [] if status == 1 else [f"status {status}, expected 1"]
    return problems + room_problems(os.path.join(folder, "out.txt"), "bad line")


def scenario_file_size_limits(options, folder):
    """Runs cut short by a file-size limit, in a block and at its end, leave no room past the
    output's end."""
    write(folder, "in.txt", INPUT)
    problems = []
    for limit in (WRITE_BLOCK // 2 + 100, 2 * WRITE_BLOCK, 3 * WRITE_BLOCK + 4097):
        def limited(limit=limit):
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        status, _ = finish(start(options, folder, ["K", "in.txt", "out.txt"],
                                 preexec_fn=limited))
        if status != 1:
            problems.append(f"limit {limit}: status {status}, expected 1")
        problems.append(difference(f"out.txt under a limit of {limit}",
                                   read(folder, "out.txt"), OUTPUT[:limit]))
        problems += room_problems(os.path.join(folder, "out.txt"), f"limit {limit}")
    return problems


def scenario_failed_writes(options, folder):
    """Runs whose third write fails leave no room past the output's end."""
    strace = options.strace
    if not strace:
        pytest.skip("needs strace to fail the writes")
    write(folder, "in.txt", INPUT)
    problems = []
    for error in ("EIO", "ENOSPC"):
        # The output's third write, by its path: a sanitizer's runtime may write elsewhere.
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(folder, "out.txt"))
        done = subprocess.run([strace, "-qq", "-f", "-o", os.devnull, "-P",
                               os.path.join(folder, "out.txt"), "-e", "trace=write", "-e",
                               f"inject=write:error={error}:when=3",
                               options.program, "K", "in.txt", "out.txt"],
                              cwd=folder, capture_output=True, timeout=60,
                              env=TRACED_ENVIRONMENT)
        if done.returncode != 1:
            problems.append(f"{error}: status {done.returncode}, expected 1")
        problems.append(difference(f"out.txt after a failed write ({error})",
                                   read(folder, "out.txt"), OUTPUT[:2 * WRITE_BLOCK]))
        problems += room_problems(os.path.join(folder, "out.txt"), f"write failing with {error}")
    return problems


def signalled_runs(options, folder, which):
    """Runs ended by the signal at moments spread over their writing: the outputs' problems."""
    write(folder, "in.txt", INPUT)
    out = os.path.join(folder, "out.txt")
    problems = []
    for run in range(SIGNALLED_RUNS):
        with contextlib.suppress(FileNotFoundError):
            os.remove(out)
        process = start(options, folder, ["K", "in.txt", "out.txt"])
        wait_for_size(process, out, run * len(OUTPUT) // SIGNALLED_RUNS)
        process.send_signal(which)
        status, _ = finish(process)
        if status not in (0, -which):
            problems.append(f"run {run}: status {status}")
        if not os.path.exists(out):
            continue  # ended before it made its output
        problems.append(difference(f"out.txt of run {run}", read(folder, "out.txt"),
                                   OUTPUT[:written_size(out)]))
        # Killed between reserving a block and writing it, a run leaves at most that block's
        # room, which the next run that writes the file frees; any other signal waits for the
        # write.
        allowed = WRITE_BLOCK if which == signal.SIGKILL else 0
        problems += room_problems(out, f"run {run} ended by signal {which}", allowed)
    return problems


def scenario_terminated(options, folder):
    """Runs ended by SIGTERM and SIGINT while they write leave no room past the output's end."""
    return signalled_runs(options, folder, signal.SIGTERM) + \
        signalled_runs(options, folder, signal.SIGINT)


def scenario_fault_signals(options, folder):
    """Runs ended by a fault's signal sent from outside (SIGABRT, SIGILL) leave no room past the
    output's end."""
    if options.launcher:
        pytest.skip("an emulator takes a fault's signal sent from outside for a fault of its own")
    return signalled_runs(options, folder, signal.SIGABRT) + \
        signalled_runs(options, folder, signal.SIGILL)


def scenario_killed(options, folder):
    """Runs killed by SIGKILL while they write leave at most one block's room past the end."""
    return signalled_runs(options, folder, signal.SIGKILL)


def scenario_appended_beside(options, folder):
    """What another process appends to the output beside a run, past the run's end, stays, and no
    room is left past the end."""
    write(folder, "in.txt", INPUT)
    out = os.path.join(folder, "out.txt")
    write(folder, "out.txt", b"")
    # Any truncation waits, so that appends land before it: one that cut the file to the run's
    # own end would cut them.
    tracer = [options.strace, "-qq", "-o", os.devnull, "-e", "trace=ftruncate", "-e",
              "inject=ftruncate:delay_enter=300000"] if options.strace else []
    process = subprocess.Popen(tracer + options.launcher + [options.program, "K", "in.txt",
                                                           "out.txt"],
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=TRACED_ENVIRONMENT)
    landed = []  # where each append went
    descriptor = os.open(out, os.O_WRONLY | os.O_APPEND)
    try:
        while process.poll() is None and len(landed) < 2_000_000:
            line = b"a%06d\n" % (len(landed) % 1_000_000)
            os.write(descriptor, line)
            landed.append((os.lseek(descriptor, 0, os.SEEK_CUR) - len(line), line))
    finally:
        os.close(descriptor)
    status, error = finish(process)
    problems = [] if status == 0 and not error else [f"status {status}, {error[:200]!r}"]
    data = read(folder, "out.txt")
    problems.append(difference("out.txt up to the run's end", data[:len(OUTPUT)], OUTPUT))
    # The run writes nothing past its own end: every append that landed there stays.
    past = [(at, line) for at, line in landed if at >= len(OUTPUT)]
    lost = [at for at, line in past if data[at:at + len(line)] != line]
    if lost:
        problems.append(f"{len(lost)} of the {len(past)} appends past the run's end are gone, "
                        f"the first at byte {lost[0]}")
    return problems + room_problems(out, "appended beside")


@contextlib.contextmanager
def small_ext4(size):
    """A new ext4 file system of `size` bytes mounted on a folder, or None where it cannot be."""
    if os.geteuid() != 0 or not shutil.which("mkfs.ext4") or not os.path.exists("/dev/loop-control"):
        yield None
        return
    with tempfile.TemporaryDirectory(prefix="grayconv-ext4-") as top:
        image, mounted = os.path.join(top, "image"), os.path.join(top, "mounted")
        os.mkdir(mounted)
        with open(image, "wb") as f:
            f.truncate(size)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True, timeout=60)
        if made.returncode != 0 or subprocess.run(
                ["mount", "-o", "loop", image, mounted], capture_output=True,
                timeout=60).returncode != 0:
            yield None
            return
        try:
            yield mounted
        finally:
            subprocess.run(["umount", mounted], capture_output=True, timeout=60)


def scenario_stalled_pipe(options, folder):
    """Runs whose output is a FIFO that nobody reads, on one thread (the input a pipe) and in
    chunks (the input a file), end at once on SIGTERM: only writes into reserved room hold the
    signals."""
    write(folder, "in.txt", INPUT)
    fifo = os.path.join(folder, "out.fifo")
    os.mkfifo(fifo)
    problems = []
    for what, args, stdin in (("one thread", ["K", "/dev/stdin", fifo], "in.txt"),
                              ("chunks", ["K", "in.txt", fifo], None)):
        # Open for reading but never read: the run's writes wait once the pipe is full.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        source = open(os.path.join(folder, stdin), "rb") if stdin else subprocess.DEVNULL
        try:
            process = start(options, folder, args, stdin=source)
            time.sleep(1)
            process.send_signal(signal.SIGTERM)
            try:
                process.communicate(timeout=10)
                if process.returncode != -signal.SIGTERM:
                    problems.append(f"{what}: status {process.returncode} after SIGTERM")
            except subprocess.TimeoutExpired:
                problems.append(f"{what}: still running 10 s after SIGTERM")
                process.kill()
                os.close(reader)
                reader = None
                process.communicate()
        finally:
            if reader is not None:
                os.close(reader)
            if stdin:
                source.close()
    return problems


def scenario_full_disk(options, folder):
    """Runs that fill a small ext4 file system, with more or less room left, leave no room past
    the output's end and the start of the output."""
    write(folder, "in.txt", INPUT)
    problems = []
    with small_ext4(16 << 20) as mounted:
        if mounted is None:
            pytest.skip("no small ext4 file system can be mounted here")
        out = os.path.join(mounted, "out.txt")
        free = os.statvfs(mounted)
        room = free.f_bavail * free.f_frsize
        # The filler leaves less room than the output needs, by a few sizes.
        for left in (WRITE_BLOCK // 3, WRITE_BLOCK + 5000, 3 * WRITE_BLOCK + 12345):
            filler = os.path.join(mounted, "filler")
            with open(filler, "wb") as f:
                f.write(b"\0" * max(room - left, 0))
                os.fsync(f.fileno())
            status, error = finish(start(options, folder, ["K", "in.txt", out]))
            if status != 1 or b"Disk full" not in error:
                problems.append(f"{left} bytes left: status {status}, {error[:200]!r}")
            data = read(mounted, "out.txt")
            problems.append(difference(f"out.txt with {left} bytes left", data,
                                       OUTPUT[:len(data)]))
            problems += room_problems(out, f"{left} bytes left")
            os.remove(out)
            os.remove(filler)
    return problems


SCENARIOS = [scenario_success, scenario_bad_line, scenario_file_size_limits,
             scenario_failed_writes, scenario_terminated, scenario_fault_signals,
             scenario_killed, scenario_appended_beside, scenario_stalled_pipe, scenario_full_disk]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.__doc__.split("\n")[0] for s in SCENARIOS])
def test_reserved_room(scenario, options):
    needed(options, "program")
    if options.system != "posix":
        pytest.skip("only for the POSIX build")
    with tempfile.TemporaryDirectory(prefix="grayconv-room-") as folder:
        no_problems(scenario(options, folder))
