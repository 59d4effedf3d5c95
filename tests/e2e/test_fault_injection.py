"""Fails the built program's own system calls one at a time with strace's fault injection and
checks what each failure leaves: the exit status, standard error (a silent stop or the exact
report), the output's bytes and the input, byte for byte. Each faulted run is a test named by
what is failed, as "read #2 (read call 7) failing with EIO, a new output".

An unfaulted run is traced first, as the tests are collected, to find which call of each kind
touches the run's files, so the table does not depend on how many calls the loader makes before
the program starts.
"""
import errno
import functools
import os
import platform
import re
import subprocess
import tempfile

import pytest

from harness import difference, needed, no_problems, options_from, system_calls

LINES_PER_BLOCK = 8192  # lines of eight bytes fill one 64 KiB read exactly
BLOCKS = 48  # enough for four written blocks
NUMBERS = range(LINES_PER_BLOCK * BLOCKS)
INPUT = b"".join(b"%07d\n" % n for n in NUMBERS)
CONVERTED = [b"%d\r\n" % (n ^ (n >> 1)) for n in NUMBERS]
FULL_OUTPUT = b"".join(CONVERTED)
OLD = b"previous contents\r\n"
WRITE_BLOCK = 1024 * 1024
RELEASE_UNIT = 128

# The report's message for each errno the table injects.
MESSAGES = {
    errno.EIO: b"I/O error 1117", errno.ENOMEM: b"I/O error 8", errno.ENOSPC: b"Disk full",
    errno.EDQUOT: b"Disk full", errno.EPIPE: b"I/O error 109", errno.EBADF: b"I/O error 6",
    errno.EACCES: b"File access denied",
}
# The errnos each kind of call is failed with. EINTR must always be retried, EAGAIN waited out.
ERRNOS = {
    "open": ["ENOENT", "EACCES", "EMFILE", "EINTR"],
    "stat": ["EIO", "ENOMEM", "EINTR"],
    "lock": ["EAGAIN", "ENOLCK", "EIO", "EINTR"],  # EAGAIN is EWOULDBLOCK: held elsewhere
    "truncate": ["EIO", "EPERM", "EINTR"],
    "read": ["EIO", "ENOMEM", "EINTR", "EAGAIN"],
    "write": ["ENOSPC", "EIO", "EDQUOT", "EPIPE", "EINTR", "EAGAIN"],
    "close": ["EIO", "ENOSPC", "EINTR"],
    # Where the output's file system gains from room reserved before each write: a failure to
    # look or to reserve changes nothing.
    "statfs": ["EIO", "ENOSYS", "EINTR"],
    "reserve": ["ENOSPC", "EOPNOTSUPP", "EFBIG", "EIO", "EINTR"],
}
KINDS = {"open": "open", "openat": "open", "fstat": "stat", "newfstatat": "stat",
         "fstat64": "stat", "statx": "stat", "flock": "lock", "ftruncate": "truncate",
         "read": "read", "write": "write", "close": "close", "fstatfs": "statfs",
         "fstatfs64": "statfs", "fallocate": "reserve"}


class Call:
    """One system call of the unfaulted run that touches the run's files."""

    def __init__(self, name, number, role, nth):
        self.name = name      # the system call
        self.number = number  # which call of that name, counting from 1: strace's "when"
        self.role = role      # what it does for the run: "open in", "read", ...
        self.nth = nth        # which of the run's calls of that role, counting from 1


def traced_calls(options, folder):
    """The run's own calls, from an unfaulted run traced in the folder."""
    log = os.path.join(folder, "trace.log")
    run(options, folder, ["-o", log, "-e", "trace=" + ",".join(KINDS)])
    counts, roles_seen, files, calls = {}, {}, {}, []
    for name, args, result in system_calls(log):
        counts[name] = counts.get(name, 0) + 1
        role = role_of(name, args, files)
        if name in ("open", "openat") and role:
            files[result] = role.split()[1]
        if role:
            roles_seen[role] = roles_seen.get(role, 0) + 1
            calls.append(Call(name, counts[name], role, roles_seen[role]))
    return calls


def role_of(name, args, files):
    kind = KINDS[name]
    if kind == "open":
        for file, which in (("in.txt", "in"), ("out.txt", "out")):
            if f'"{file}"' in args:
                return f"open {which}"
        return None
    if args.startswith("AT_FDCWD"):
        # The look, once the output is locked, at whether its path still names that file.
        return "stat out path" if kind == "stat" and '"out.txt"' in args else None
    fd = int(args.split(",")[0])
    if kind == "stat" and fd in (1, 2):
        return "stat stream"
    if fd not in files:
        return None
    which = files[fd]
    if kind in ("read", "write"):
        return kind
    return f"{kind} {which}"


def first_middle_last(calls):
    picked = {0, len(calls) // 2, len(calls) - 1}
    return [calls[i] for i in sorted(picked)]


def expected(call, error, output_existed):
    """Status, standard error and output bytes that failing this call must give."""
    # An output that this run made is removed again, unless another run holds its lock or has
    # written it.
    before = OLD if output_existed else None
    silent = (0, b"", before)
    done = (0, b"", FULL_OUTPUT)
    if error == "EINTR" or (error == "EAGAIN" and call.role in ("read", "write")):
        return done
    if call.role in ("open in", "open out", "stat in", "stat out", "stat out path",
                     "truncate out"):
        return silent
    if call.role in ("stat stream", "statfs out", "reserve out"):
        return done
    if call.role == "lock out" and error == "EAGAIN":
        # Held by another run, which has opened the file and writes it: it stays as it is.
        return 0, b"", OLD if output_existed else b""
    if call.role in ("lock in", "lock out"):
        return done if error == "ENOLCK" else silent
    message = MESSAGES[getattr(errno, error)]
    if call.role == "read":
        converted = b"".join(CONVERTED[:(call.nth - 1) * LINES_PER_BLOCK])
        return 1, message, converted[:len(converted) // RELEASE_UNIT * RELEASE_UNIT]
    if call.role == "write":
        return 1, message, FULL_OUTPUT[:(call.nth - 1) * WRITE_BLOCK]
    return 1, message, FULL_OUTPUT  # a close


def report(message, module):
    return re.compile(re.escape(b"Exception EInOutError in module " + module + b" at ") +
                      rb"[0-9A-F]{8}" + re.escape(b".\r\n" + message + b".\r\n\r\n") + rb"\Z")


def run(options, folder, strace_arguments, one_processor=True):
    """A traced run; on one processor, unless told otherwise, so that every call is the first
    thread's and none is the chunks'."""
    # The leak checker cannot work under a tracer; a sanitizer build runs without it here.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    pin = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if one_processor \
        else None
    return subprocess.run([options.strace, "-qq"] + strace_arguments +
                          [options.program, "K", "in.txt", "out.txt"],
                          cwd=folder, capture_output=True, timeout=60, env=env, preexec_fn=pin)


def lay_out(folder, output_existed):
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(INPUT)
    if output_existed:
        with open(os.path.join(folder, "out.txt"), "wb") as f:
            f.write(OLD)


class Case:
    """One faulted run: what is injected, and the status, report and output it must give."""

    def __init__(self, label, output_existed, injections, expect):
        self.label = label
        self.output_existed = output_existed
        self.injections = injections  # (system call, strace's injection after "name:")
        self.expect = expect


def single_fault(call, error, output_existed):
    state = "an existing" if output_existed else "a new"
    return Case(f"{call.role} #{call.nth} ({call.name} call {call.number}) failing with {error}, "
                f"{state} output", output_existed,
                [(call.name, f"error={error}:when={call.number}")],
                expected(call, error, output_existed))


def check(options, case):
    with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
        lay_out(folder, case.output_existed)
        names = sorted({name for name, _ in case.injections})
        arguments = ["-o", os.devnull, "-e", "trace=" + ",".join(names)]
        for name, injection in case.injections:
            arguments += ["-e", f"inject={name}:{injection}"]
        done = run(options, folder, arguments)
        status, message, output = case.expect
        problems = []
        if done.returncode != status:
            problems.append(f"status {done.returncode}, expected {status}")
        if done.stdout:
            problems.append(f"standard output {done.stdout[:100]!r}")
        if message and not report(message, options.module).match(done.stderr):
            problems.append(f"standard error {done.stderr[:200]!r}, expected the report "
                            f"{message!r}")
        if not message and done.stderr:
            problems.append(f"standard error {done.stderr[:200]!r}")
        path = os.path.join(folder, "out.txt")
        if output is None:
            if os.path.lexists(path):
                problems.append("out.txt was left behind")
        elif not os.path.isfile(path):
            problems.append("out.txt is missing")
        else:
            with open(path, "rb") as f:
                problems.append(difference("out.txt", f.read(), output))
        with open(os.path.join(folder, "in.txt"), "rb") as f:
            problems.append(difference("in.txt", f.read(), INPUT))
        return problems


# Large enough for the chunks: after its first 17 blocks, a run reads on another thread.
CHUNKED_BLOCKS = 60
BLOCKS_BEFORE_CHUNKS = 17


@functools.cache
def chunked_input():
    """The input large enough for the chunks, and its converted lines."""
    numbers = range(LINES_PER_BLOCK * CHUNKED_BLOCKS)
    return (b"".join(b"%07d\n" % n for n in numbers),
            [b"%d\r\n" % (n ^ (n >> 1)) for n in numbers])


CHUNKED_READS = CHUNKED_BLOCKS - BLOCKS_BEFORE_CHUNKS + 1  # the last one finds the end
CHUNKED_READ_FAULTS = [
    (nth, error)
    for nth in sorted({BLOCKS_BEFORE_CHUNKS + 1, (BLOCKS_BEFORE_CHUNKS + 1 + CHUNKED_READS) // 2,
                       CHUNKED_READS})
    for error in ("EIO", "ENOSPC", "ENOMEM", "EINTR", "EAGAIN")]


@pytest.mark.parametrize("nth, error", CHUNKED_READ_FAULTS, ids=[
    f"the chunks' read #{nth} failing with {error}" for nth, error in CHUNKED_READ_FAULTS])
def test_chunked_read_failure(options, nth, error):
    """Fails a read of the thread that reads for the chunks: what it gives must be what the
    one-thread run gives when the same read fails.

    strace counts a call of each thread on its own, so the reading thread's Nth read is failed
    only where the first thread makes fewer reads of the input: from the 18th on. Only reads of
    the input are traced (-P), so the loader's reads count for nothing."""
    needed(options, "program")
    needed(options, "strace")
    data, converted = chunked_input()
    with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
        source = os.path.join(folder, "in.txt")
        with open(source, "wb") as f:
            f.write(data)
        done = run(options, folder, ["-f", "-o", os.devnull, "-P", source, "-e", "trace=read",
                                     "-e", f"inject=read:error={error}:when={nth}"],
                   one_processor=False)
        with open(os.path.join(folder, "out.txt"), "rb") as f:
            output = f.read()
    if error in ("EINTR", "EAGAIN"):
        status, expected_output, message = 0, b"".join(converted), None
    else:
        failed_block = BLOCKS_BEFORE_CHUNKS + nth
        before = b"".join(converted[:(failed_block - 1) * LINES_PER_BLOCK])
        status, message = 1, MESSAGES[getattr(errno, error)]
        expected_output = before[:len(before) // RELEASE_UNIT * RELEASE_UNIT]
    problems = [] if done.returncode == status else [
        f"status {done.returncode}, expected {status}"]
    if message and not report(message, options.module).match(done.stderr):
        problems.append(f"standard error {done.stderr[:200]!r}, expected the report {message!r}")
    if not message and done.stderr:
        problems.append(f"standard error {done.stderr[:200]!r}")
    problems.append(difference("out.txt", output, expected_output))
    no_problems(problems)


def output_calls(calls, role):
    return [call for call in calls if call.role == role]


def look_after_failed(options, stat_out):
    """The call with which a run whose look at its new output failed looks at the output's path
    before removing it, from a run traced with that fault."""
    with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
        lay_out(folder, False)
        log = os.path.join(folder, "trace.log")
        names = sorted({name for name, kind in KINDS.items() if kind == "stat"} |
                       {"lstat", "stat"})
        run(options, folder, ["-o", log, "-e", "trace=" + ",".join("?" + n for n in names),
                              "-e", f"inject={stat_out.name}:error=EIO:when={stat_out.number}"])
        counts, failed = {}, False
        for name, args, _ in system_calls(log):
            counts[name] = counts.get(name, 0) + 1
            if name == stat_out.name and counts[name] == stat_out.number:
                failed = True
            elif failed and '"out.txt"' in args:
                return Call(name, counts[name], "look out path", 1)
    return None


def removal_cases(options, calls, output_existed):
    """Faults that the table of single faults cannot reach: on the output that this run made,
    and on the steps that remove it again."""
    stat_out = output_calls(calls, "stat out")[0]
    lock_out = output_calls(calls, "lock out")[0]
    looks = output_calls(calls, "stat out path")
    state = "an existing" if output_existed else "a new"
    silent = (0, b"", OLD if output_existed else None)
    cases = []
    # The look at the locked output's path finds nothing: the run opens the path again, finds
    # the file still there and converts.
    for look in looks:
        cases.append(Case(f"stat out path ({look.name} call {look.number}) failing with ENOENT, "
                          f"{state} output", output_existed,
                          [(look.name, f"error=ENOENT:when={look.number}")],
                          (0, b"", FULL_OUTPUT)))
    # The output reads as a file of no known kind. The stat structure is overwritten up to and
    # with its mode, which lies where only this system's layout says.
    buffer_argument = {"newfstatat": 3, "fstat": 2}.get(stat_out.name)
    if buffer_argument and platform.machine() == "x86_64":
        cases.append(Case(f"stat out ({stat_out.name} call {stat_out.number}) giving no known "
                          f"kind, {state} output", output_existed,
                          [(stat_out.name, f"poke_exit=@arg{buffer_argument}={'00' * 28}"
                                           f":when={stat_out.number}")],
                          silent))
    if output_existed:
        return cases
    # A new output whose status cannot be had: before removing the file, the run takes its
    # lock. Refused, another run holds the file and may be writing it: it stays.
    cases.append(Case(f"stat out ({stat_out.name} call {stat_out.number}) failing with EIO, then "
                      f"the lock to remove it (flock call {lock_out.number}) with EAGAIN, "
                      f"{state} output", output_existed,
                      [(stat_out.name, f"error=EIO:when={stat_out.number}"),
                       (lock_out.name, f"error=EAGAIN:when={lock_out.number}")],
                      (0, b"", b"")))
    # ... and where the run cannot look whether the path still names its file, it stays too.
    removal_look = look_after_failed(options, stat_out)
    if removal_look is None:
        raise RuntimeError(f"the run whose {stat_out.name} call {stat_out.number} failed never "
                           "looked at out.txt to remove it")
    if removal_look.name == stat_out.name:
        step = removal_look.number - stat_out.number
        injections = [(stat_out.name, f"error=EIO:when={stat_out.number}.."
                                      f"{removal_look.number}+{max(step, 1)}")]
    else:
        injections = [(stat_out.name, f"error=EIO:when={stat_out.number}"),
                      (removal_look.name, f"error=EIO:when={removal_look.number}")]
    cases.append(Case(f"stat out ({stat_out.name} call {stat_out.number}) failing with EIO, and "
                      f"the look at the path before the removal ({removal_look.name} call "
                      f"{removal_look.number}), {state} output", output_existed, injections,
                      (0, b"", b"")))
    return cases


def fault_cases(options):
    """The table: each call of the unfaulted runs that touches the files, failed in turn, and the
    faults on the removal of a new output."""
    cases = []
    for output_existed in (False, True):
        with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
            lay_out(folder, output_existed)
            calls = traced_calls(options, folder)
        by_kind = {}
        for call in calls:
            by_kind.setdefault(KINDS[call.name], []).append(call)
        # Only an output that held something is truncated.
        missing = {"open", "stat", "lock", "read", "write", "close"} - set(by_kind)
        missing |= {"truncate"} - set(by_kind) if output_existed else set()
        missing |= {"stat out", "lock out", "stat out path"} - {call.role for call in calls}
        if missing:
            raise RuntimeError(f"the unfaulted run made no {', '.join(sorted(missing))} call")
        for kind, of_kind in by_kind.items():
            # The per-block calls are the same whatever the output held before.
            if output_existed and kind in ("read", "write", "close", "reserve"):
                continue
            # Every call that opens, looks at, locks or truncates the output, since what a
            # failure there leaves depends on whether this run made the file.
            picked = first_middle_last(of_kind)
            picked += [call for call in of_kind if call not in picked and
                       call.role.startswith(("open out", "stat out", "lock out", "truncate out"))]
            for call in picked:
                for error in ERRNOS[kind]:
                    cases.append(single_fault(call, error, output_existed))
        cases += removal_cases(options, calls, output_existed)
    return cases


def pytest_generate_tests(metafunc):
    if "case" in metafunc.fixturenames:
        options = options_from(metafunc.config)
        needed(options, "program")
        needed(options, "strace")
        cases = fault_cases(options)
        metafunc.parametrize("case", cases, ids=[case.label for case in cases])


def test_fault(options, case):
    no_problems(check(options, case))
