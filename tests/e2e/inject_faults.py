#!/usr/bin/env python3
"""Fails the built program's own system calls one at a time with strace's fault injection and
checks what each failure leaves: the exit status, standard error (a silent stop or the exact
report), the output's bytes and the input, byte for byte.

An unfaulted run is traced first to find which call of each kind touches the run's files, so the
table does not depend on how many calls the loader makes before the program starts.

Usage: inject_faults.py PROGRAM STRACE
"""
import errno
import os
import re
import subprocess
import sys
import tempfile

LINES_PER_BLOCK = 8192  # lines of eight bytes fill one 64 KiB read exactly
BLOCKS = 5
NUMBERS = range(LINES_PER_BLOCK * BLOCKS)
INPUT = b"".join(b"%07d\n" % n for n in NUMBERS)
CONVERTED = [b"%d\r\n" % (n ^ (n >> 1)) for n in NUMBERS]
FULL_OUTPUT = b"".join(CONVERTED)
OLD = b"previous contents\r\n"
WRITE_BLOCK = 64 * 1024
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
}
KINDS = {"open": "open", "openat": "open", "fstat": "stat", "newfstatat": "stat",
         "fstat64": "stat", "statx": "stat", "flock": "lock", "ftruncate": "truncate",
         "read": "read", "write": "write", "close": "close"}
CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")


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
    with open(log) as traced:
        for line in traced:
            match = CALL.match(line)
            if not match:
                continue
            name, args, result = match.group(1), match.group(2), int(match.group(3))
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
    before = OLD if output_existed else None
    silent = (0, b"", before)
    done = (0, b"", FULL_OUTPUT)
    if error == "EINTR" or (error == "EAGAIN" and call.role in ("read", "write")):
        return done
    if call.role in ("open in", "open out", "stat in", "stat out", "truncate out"):
        return silent
    if call.role == "stat stream":
        return done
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


def run(options, folder, strace_arguments):
    # The leak checker cannot work under a tracer; a sanitizer build runs without it here.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run([options.strace, "-qq"] + strace_arguments +
                          [options.program, "K", "in.txt", "out.txt"],
                          cwd=folder, capture_output=True, timeout=60, env=env)


def lay_out(folder, output_existed):
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(INPUT)
    if output_existed:
        with open(os.path.join(folder, "out.txt"), "wb") as f:
            f.write(OLD)


def check(options, call, error, output_existed):
    with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
        lay_out(folder, output_existed)
        done = run(options, folder, [
            "-o", os.devnull, "-e", f"trace={call.name}",
            "-e", f"inject={call.name}:error={error}:when={call.number}"])
        status, message, output = expected(call, error, output_existed)
        problems = []
        if done.returncode != status:
            problems.append(f"status {done.returncode}, expected {status}")
        if done.stdout:
            problems.append(f"standard output {done.stdout[:100]!r}")
        if message and not report(message, options.module).match(done.stderr):
            problems.append(f"standard error {done.stderr!r}, expected the report {message!r}")
        if not message and done.stderr:
            problems.append(f"standard error {done.stderr!r}")
        path = os.path.join(folder, "out.txt")
        if output is None:
            if os.path.lexists(path):
                problems.append("out.txt was left behind")
        elif not os.path.isfile(path):
            problems.append("out.txt is missing")
        else:
            with open(path, "rb") as f:
                actual = f.read()
            if actual != output:
                problems.append(f"out.txt holds {len(actual)} bytes, not the {len(output)} "
                                "expected" if len(actual) != len(output) else
                                "out.txt holds other bytes")
        with open(os.path.join(folder, "in.txt"), "rb") as f:
            if f.read() != INPUT:
                problems.append("in.txt changed")
        return problems


# Large enough for the chunks: after its first 17 blocks, a run reads on another thread.
CHUNKED_BLOCKS = 60
BLOCKS_BEFORE_CHUNKS = 17


def chunked_read_failures(options):
    """Fails reads of the thread that reads for the chunks: what each gives must be what the
    one-thread run gives when the same read fails.

    strace counts a call of each thread on its own, so the reading thread's Nth read is failed
    only where the first thread makes fewer reads of the input: from the 18th on. Only reads of
    the input are traced (-P), so the loader's reads count for nothing."""
    numbers = range(LINES_PER_BLOCK * CHUNKED_BLOCKS)
    data = b"".join(b"%07d\n" % n for n in numbers)
    converted = [b"%d\r\n" % (n ^ (n >> 1)) for n in numbers]
    reads = CHUNKED_BLOCKS - BLOCKS_BEFORE_CHUNKS + 1  # the last one finds the end
    failed = passed = 0
    for nth in sorted({BLOCKS_BEFORE_CHUNKS + 1, (BLOCKS_BEFORE_CHUNKS + 1 + reads) // 2, reads}):
        for error in ("EIO", "ENOSPC", "ENOMEM", "EINTR", "EAGAIN"):
            with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
                source = os.path.join(folder, "in.txt")
                with open(source, "wb") as f:
                    f.write(data)
                done = run(options, folder, ["-f", "-o", os.devnull, "-P", source,
                                             "-e", "trace=read",
                                             "-e", f"inject=read:error={error}:when={nth}"])
                with open(os.path.join(folder, "out.txt"), "rb") as f:
                    output = f.read()
            if error in ("EINTR", "EAGAIN"):
                ok = done.returncode == 0 and not done.stderr and output == b"".join(converted)
            else:
                failed_block = BLOCKS_BEFORE_CHUNKS + nth
                before = b"".join(converted[:(failed_block - 1) * LINES_PER_BLOCK])
                message = MESSAGES[getattr(errno, error)]
                ok = (done.returncode == 1 and report(message, options.module).match(done.stderr)
                      and output == before[:len(before) // RELEASE_UNIT * RELEASE_UNIT])
            if ok:
                passed += 1
            else:
                failed += 1
                print(f"FAIL the chunks' read #{nth} failing with {error}: status "
                      f"{done.returncode}, {len(output)} bytes, stderr {done.stderr[:200]!r}")
    return passed, failed


def main():
    class Options:
        pass
    options = Options()
    options.program, options.strace = os.path.abspath(sys.argv[1]), sys.argv[2]
    options.module = os.path.basename(options.program).encode()
    cases = []
    for output_existed in (False, True):
        with tempfile.TemporaryDirectory(prefix="grayconv-inject-") as folder:
            lay_out(folder, output_existed)
            calls = traced_calls(options, folder)
        by_kind = {}
        for call in calls:
            by_kind.setdefault(KINDS[call.name], []).append(call)
        missing = {"open", "stat", "lock", "read", "write", "close"} - set(by_kind)
        if output_existed:
            missing |= {"truncate"} - set(by_kind)
        if missing:
            print(f"FAIL the unfaulted run made no {', '.join(sorted(missing))} call")
            print("0 passed, 1 failed")
            return 1
        for kind, of_kind in by_kind.items():
            # The per-block calls are the same whatever the output held before.
            if output_existed and kind in ("read", "write", "close"):
                continue
            for call in first_middle_last(of_kind):
                for error in ERRNOS[kind]:
                    cases.append((call, error, output_existed))
    failed = 0
    for call, error, output_existed in cases:
        problems = check(options, call, error, output_existed)
        if problems:
            failed += 1
            state = "an existing" if output_existed else "a new"
            print(f"FAIL {call.role} #{call.nth} ({call.name} call {call.number}) failing with "
                  f"{error}, {state} output: " + "; ".join(problems))
    chunked_passed, chunked_failed = chunked_read_failures(options)
    failed += chunked_failed
    print(f"{len(cases) - failed + chunked_failed + chunked_passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
