#!/usr/bin/env python3
"""Holds the conversion in chunks to the one-thread run where memory is short, lines are long
and processors are few, on the real files of the built program:

- allocations: every allocation of a chunked run fails in turn (through a preloaded allocator,
  at 1, 2 and 8 workers and with the default count); the run ends as the one-thread run does,
  with status 0 and the whole output, or with "Out of memory." and no output, never by a signal
  or through the runtime giving up;
- large allocations: every allocation from a size on fails, on files of very long lines; the
  default run ends exactly as the one-thread run;
- address space: under `ulimit -v` limits in small steps over a 20 MB input, no run dies of a
  signal, and wherever the one-thread run converts, the default run converts to the same bytes;
- one processor: under `taskset -c 0` the run starts no thread at all;
- one failure, one place: a bad line and a failed write report the same digits from a small
  file (one thread) and from a large one (chunks);
- lines handed back again and again start the threads only once;
- peaks (--peaks, slow, with the allocator, which reads the peak): the peak resident memory of the default run and of 1, 2, 8 and 64
  workers stays within the one-thread run's plus a fixed pool, on ordinary lines, on thirty
  8 MiB lines, on six 100 MB lines and on a 100 MB line met in the chunks.

Usage: memory_and_threads.py GRAYCONV GRAYCONV_WORKERS [--allocator LIBRARY] [--strace STRACE]
                             [--peaks]
"""
import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile

# What the chunks may add to the one-thread run's peak, whatever the workers and the lines.
POOL_BOUND = 16 << 20
OUT_OF_MEMORY = re.compile(rb"Exception EOutOfMemory in module grayconv at [0-9A-F]{8}\.\r\n"
                           rb"Out of memory\.\r\n\r\n\Z")


def numbers(count, seed):
    """Signed decimals over the whole range, a few of them with CR LF."""
    chooser = random.Random(seed)
    return b"".join(b"%d%s" % (chooser.randint(-2**31, 2**31 - 1), b"\r\n" if i % 7 == 0 else b"\n")
                    for i in range(count))


class Runner:
    def __init__(self, options, folder):
        self.options = options
        self.folder = folder
        self.failures = []
        self.passed = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def command(self, workers, source, target, mode="K"):
        """The default program where workers is None, else the one with that worker count."""
        if workers is None:
            return [self.options.program, mode, source, target]
        return [self.options.workers_program, str(workers), "0", mode, source, target]

    def run(self, command, env=None, limit_kib=None, prefix=()):
        target = command[-1]
        if os.path.exists(target):
            os.remove(target)

        def limit():
            if limit_kib is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit_kib << 10, limit_kib << 10))

        done = subprocess.run(list(prefix) + command, capture_output=True, timeout=300,
                              env=env, preexec_fn=limit)
        output = None
        if os.path.exists(target):
            with open(target, "rb") as f:
                output = f.read()
        # Both programs report under one name, so that their reports compare whole.
        stderr = done.stderr.replace(b" module grayconv_workers ", b" module grayconv ")
        return done.returncode, stderr, output

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
            print("FAIL " + what)

    def allocator_env(self, **settings):
        # LD_PRELOAD splits its list at spaces, so the library is named alone and found through
        # LD_LIBRARY_PATH, which takes a folder with spaces in its name.
        folder, name = os.path.split(os.path.abspath(self.options.allocator))
        env = dict(os.environ, LD_PRELOAD=name,
                   LD_LIBRARY_PATH=":".join(filter(None, [folder,
                                                          os.environ.get("LD_LIBRARY_PATH")])))
        env.update({name: str(value) for name, value in settings.items()})
        return env

    def read_number(self, path, what):
        """A number the preloaded allocator wrote at exit; None, failing the check, without it."""
        if not os.path.exists(path):
            self.check(False, f"{what}: the run left no {os.path.basename(path)}")
            return None
        with open(path) as f:
            return int(f.read())


def describe(outcome):
    status, stderr, output = outcome
    size = "no output" if output is None else f"{len(output)} bytes"
    return f"status {status}, {size}, stderr {stderr[:120]!r}"


def every_allocation(runner):
    """Fails each allocation of a chunked run in turn."""
    source = runner.write("numbers.txt", numbers(200_000, 1))  # about 2 MB: chunks take over
    whole = runner.run(runner.command(0, source, runner.path("alone.txt")))
    runner.check(whole[0] == 0, "the one-thread run converts the allocation sweep's input")
    log = runner.path("allocations.log")
    for workers in (None, 1, 2, 8):
        command = runner.command(workers, source, runner.path("out.txt"))
        counted = runner.run(command, env=runner.allocator_env(GRAYCONV_ALLOCATION_LOG=log))
        count = runner.read_number(log, f"{workers} workers, counting allocations")
        if count is None:
            continue
        runner.check(counted == whole and count > 0,
                     f"{workers} workers, counting allocations: {describe(counted)}")
        fell_back = failed = 0
        for nth in range(1, count + 2):
            if os.path.exists(log):
                os.remove(log)
            outcome = runner.run(command, env=runner.allocator_env(
                GRAYCONV_FAIL_ALLOCATION=nth, GRAYCONV_ALLOCATION_LOG=log))
            status, stderr, output = outcome
            what = f"{workers} workers, allocation {nth} of {count} fails: {describe(outcome)}"
            if status == 0:
                fell_back += 1
                runner.check(stderr == b"" and output == whole[2], what)
            else:
                failed += 1
                # The report comes from the run itself, which then exits normally: a terminate
                # handler's report would end the process before the log is written.
                runner.check(status == 1 and OUT_OF_MEMORY.match(stderr) is not None and
                             not output and os.path.exists(log), what)
        print(f"{workers} workers: {count} allocations, {fell_back} failed ones converted all "
              f"the same, {failed} ended in 'Out of memory.'")


def large_allocations(runner):
    """Fails every allocation from a size on, over files of very long lines: lines read on one
    thread before the chunks start and lines handed back from the chunks, of lengths that are
    and are not near a power of two."""
    prefix = numbers(100_000, 2)  # past the first megabyte, so the chunks have started
    sources = {
        "8 MiB lines": prefix + (b"0" * (8 << 20) + b"7\n") * 3 + numbers(1000, 3),
        "a 1.9 MiB line": prefix + b"0" * (1900 << 10) + b"7\n" + numbers(1000, 3),
        "lines of 330 kB, 700 kB and 3 MB": prefix + b"".join(
            b"0" * length + b"5\n12\n" for length in (330_000, 700_000, 3_000_000)),
    }
    for name, data in sources.items():
        source = runner.write("long.txt", data)

        def alone_at(size):
            env = runner.allocator_env(GRAYCONV_FAIL_FROM_SIZE=size)
            return runner.run(runner.command(0, source, runner.path("alone.txt")), env=env)

        # The least limit under which one thread converts: just below it, the one-thread run
        # runs out of memory at a long line, so the two limits tell any other growth apart.
        low, high = 1, 1 << 31
        while low < high:
            middle = (low + high) // 2
            low, high = (low, middle) if alone_at(middle)[0] == 0 else (middle + 1, high)
        # Every run takes the writer's 1 MiB block at its start, so only larger allocations can
        # fail here; chunks refused their smaller buffers are every_allocation's.
        for size in ((1 << 20) + 1, 4 << 20, low - 1, low):
            alone = alone_at(size)
            env = runner.allocator_env(GRAYCONV_FAIL_FROM_SIZE=size)
            for workers in (None, 2, 8):
                chunked = runner.run(runner.command(workers, source, runner.path("out.txt")),
                                     env=env)
                runner.check(chunked == alone,
                             f"{name}, allocations from {size} bytes fail, {workers} workers: "
                             f"{describe(chunked)}; one thread: {describe(alone)}")


def address_space(runner):
    """Runs the default and the one-thread program under address-space limits in small steps."""
    source = runner.write("20mb.txt", numbers(1_700_000, 4))
    whole = runner.run(runner.command(0, source, runner.path("alone.txt")))
    converted_alone = converted_chunked = 0
    # From the least a run loads in to well past what the threads and the chunks take.
    for limit_kib in range(6 << 10, 44 << 10, 512):
        alone = runner.run(runner.command(0, source, runner.path("alone.txt")), limit_kib=limit_kib)
        chunked = runner.run(runner.command(None, source, runner.path("out.txt")),
                             limit_kib=limit_kib)
        for name, outcome in (("one thread", alone), ("default", chunked)):
            runner.check(outcome[0] in (0, 1), f"ulimit -v {limit_kib}, {name}: {describe(outcome)}")
        if alone[0] == 0:
            converted_alone += 1
            runner.check(chunked == whole, f"ulimit -v {limit_kib}: the one-thread run converts, "
                         f"the default run gives {describe(chunked)}")
        converted_chunked += chunked[0] == 0
    print(f"address space: the one-thread run converted under {converted_alone} limits, the "
          f"default run under {converted_chunked}")


def one_processor(runner):
    """Under taskset -c 0 no thread starts; on two processors they do, so the check can fail."""
    taskset = shutil.which("taskset")
    if not runner.options.strace or not taskset or len(os.sched_getaffinity(0)) < 2:
        print("one processor: skipped (needs strace, taskset and two processors)")
        return
    source = runner.write("numbers.txt", numbers(200_000, 5))
    trace = runner.path("trace.txt")
    for cpus, threads_expected in (("0", False), ("0,1", True)):
        strace = [runner.options.strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace]
        outcome = runner.run(runner.command(None, source, runner.path("out.txt")),
                             prefix=[taskset, "-c", cpus] + strace)
        with open(trace) as f:
            started = any(re.search(r"\bclone3?\(", line) for line in f)
        runner.check(outcome[0] == 0 and started == threads_expected,
                     f"taskset -c {cpus}: threads started {started}, {describe(outcome)}")


def same_place(runner):
    """One failure reports the same digits whichever loop met it: a bad line, and a write cut
    short by a file-size limit."""
    bad = b"12x\n"
    small = runner.write("small.txt", b"1\n" + bad)
    large = runner.write("large.txt", numbers(300_000, 6) + bad)
    reports = [runner.run(runner.command(None, path, runner.path("out.txt")))[1]
               for path in (small, large)]
    runner.check(reports[0] == reports[1] and b"'12x' is not a valid integer value." in reports[0],
                 f"the same bad line from a small and a large file: {reports[0]!r}, {reports[1]!r}")
    # The limit falls in the second block written by one thread, and in a later one written from
    # the chunks.
    small = runner.write("small.txt", numbers(30_000, 8))
    reports = []
    for path, limit in ((small, 100_000), (large, 1_500_000)):
        def limit_file_size(limit=limit):
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        done = subprocess.run(runner.command(None, path, runner.path("out.txt")),
                              capture_output=True, timeout=60, preexec_fn=limit_file_size)
        reports.append(done.stderr)
    runner.check(reports[0] == reports[1] and b"Disk full." in reports[0],
                 f"the same failed write from a small and a large file: {reports!r}")


def threads_started_once(runner):
    """Lines handed back to the one-thread loop again and again start the threads only once."""
    if not runner.options.strace or len(os.sched_getaffinity(0)) < 2:
        print("threads started once: skipped (needs strace and two processors)")
        return
    source = runner.write("long.txt", numbers(120_000, 9) + b"0" * 330_000 + b"5\n12\n" * 40 +
                          b"".join(b"0" * 330_000 + b"5\n12\n" for _ in range(40)))
    trace = runner.path("trace.txt")
    strace = [runner.options.strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace]
    outcome = runner.run(runner.command(2, source, runner.path("out.txt")), prefix=strace)
    alone = runner.run(runner.command(0, source, runner.path("alone.txt")))
    with open(trace) as f:
        started = sum(1 for line in f if re.search(r"\bclone3?\(", line))
    runner.check(outcome == alone and started == 3,
                 f"40 lines handed back: {started} threads started (2 workers and a reader "
                 f"expected), {describe(outcome)}")


def peak_kib(runner, command):
    """Runs a command and returns its peak resident memory, as the program itself saw it."""
    log = runner.path("peak.log")
    outcome = runner.run(command, env=runner.allocator_env(GRAYCONV_PEAK_LOG=log))
    runner.check(outcome[0] == 0, f"{command}: {describe(outcome)}")
    return runner.read_number(log, f"{command}") or 0


def peaks(runner):
    """The peak of every worker count against the one-thread run's, on three kinds of file."""
    files = {
        "10 M lines": lambda f: [f.write(numbers(1_000_000, 7 + i)) for i in range(10)],
        "thirty 8 MiB lines": lambda f: [f.write(numbers(120_000, 17)),
                                         [f.write(b"0" * (8 << 20) + b"9\n") for _ in range(30)]],
        "six 100 MB lines": lambda f: [f.write(b"0" * 100_000_000 + b"%d\n" % i)
                                       for i in range(6)],
        # Read in chunks up to it, so handed back to the one-thread loop.
        "a 100 MB line after 1.3 MB of numbers": lambda f: [
            f.write(numbers(120_000, 18)), f.write(b"0" * 100_000_000 + b"7\n"),
            f.write(numbers(1000, 19))],
    }
    for name, writer in files.items():
        source = runner.path("peak.txt")
        with open(source, "wb") as f:
            writer(f)
        alone = peak_kib(runner, runner.command(0, source, runner.path("out.txt")))
        row = [f"one thread {alone}"]
        for workers in (None, 1, 2, 8, 64):
            peak = peak_kib(runner, runner.command(workers, source, runner.path("out.txt")))
            row.append(f"{workers or 'default'}: {peak}")
            runner.check(peak <= alone + (POOL_BOUND >> 10),
                         f"{name}, {workers} workers: peak {peak} KiB, one thread {alone} KiB")
        print(f"peak KiB on {name}: " + ", ".join(row))
        os.remove(source)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("workers_program")
    parser.add_argument("--allocator", help="the preloaded allocator that fails on demand")
    parser.add_argument("--strace")
    parser.add_argument("--peaks", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="grayconv-memory-") as folder:
        runner = Runner(options, folder)
        sections = [same_place, one_processor, threads_started_once, address_space]
        if options.allocator:
            sections += [every_allocation, large_allocations]
        if options.peaks:
            sections = [peaks] if options.allocator else []
        for section in sections:
            section(runner)
    print(f"{runner.passed} passed, {len(runner.failures)} failed")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
