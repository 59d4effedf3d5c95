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
  a 100 MB line that one thread converts under a limit, four workers convert under that limit
  and their threads' stacks and buffers more;
- one processor: under `taskset -c 0` the run starts no thread at all;
- one failure, one place: a bad line and a failed write report the same digits from a small
  file (one thread) and from a large one (chunks);
- lines handed back again and again start the threads only once.

The peaks are test_memory_peaks.py's.
"""
import os
import re
import resource
import shutil
import subprocess
import tempfile

import pytest

from harness import no_problems
from memory_runs import OUT_OF_MEMORY, Runner, describe, numbers, workers_name

ADDRESS_SPACE_LIMITS_KIB = range(6 << 10, 44 << 10, 512)


@pytest.fixture
def runner(options):
    with tempfile.TemporaryDirectory(prefix="grayconv-memory-") as folder:
        yield Runner(options, folder)


def needs_allocator(runner):
    if not runner.options.allocator:
        pytest.skip("no allocator that fails on demand (--allocator)")


@pytest.mark.parametrize("workers", (None, 1, 2, 8), ids=workers_name)
def test_every_allocation_fails_in_turn(runner, workers):
    """Fails each allocation of a chunked run in turn."""
    needs_allocator(runner)
    source = runner.write("numbers.txt", numbers(200_000, 1))  # about 2 MB: chunks take over
    whole = runner.run(runner.command(0, source, runner.path("alone.txt")))
    runner.check(whole[0] == 0, "the one-thread run converts the allocation sweep's input")
    log = runner.path("allocations.log")
    command = runner.command(workers, source, runner.path("out.txt"))
    counted = runner.run(command, env=runner.allocator_env(GRAYCONV_ALLOCATION_LOG=log))
    count = runner.read_number(log, "counting allocations")
    if count is None:
        no_problems(runner.problems)
    runner.check(counted == whole and count > 0, f"counting allocations: {describe(counted)}")
    for nth in range(1, count + 2):
        if os.path.exists(log):
            os.remove(log)
        outcome = runner.run(command, env=runner.allocator_env(
            GRAYCONV_FAIL_ALLOCATION=nth, GRAYCONV_ALLOCATION_LOG=log))
        status, stderr, output = outcome
        what = f"allocation {nth} of {count} fails: {describe(outcome)}"
        if status == 0:
            runner.check(stderr == b"" and output == whole[2], what)
        else:
            # The report comes from the run itself, which then exits normally: a terminate
            # handler's report would end the process before the log is written.
            runner.check(status == 1 and OUT_OF_MEMORY.match(stderr) is not None and
                         not output and os.path.exists(log), what)
    no_problems(runner.problems)


LONG_LINES = {
    "8 MiB lines": lambda prefix: prefix + (b"0" * (8 << 20) + b"7\n") * 3 + numbers(1000, 3),
    "a 1.9 MiB line": lambda prefix: prefix + b"0" * (1900 << 10) + b"7\n" + numbers(1000, 3),
    "lines of 330 kB, 700 kB and 3 MB": lambda prefix: prefix + b"".join(
        b"0" * length + b"5\n12\n" for length in (330_000, 700_000, 3_000_000)),
}


@pytest.mark.parametrize("name", LONG_LINES)
def test_large_allocations_fail(runner, name):
    """Fails every allocation from a size on, over files of very long lines: lines read on one
    thread before the chunks start and lines handed back from the chunks, of lengths that are
    and are not near a power of two."""
    needs_allocator(runner)
    prefix = numbers(100_000, 2)  # past the first megabyte, so the chunks have started
    source = runner.write("long.txt", LONG_LINES[name](prefix))

    def alone_at(size):
        env = runner.allocator_env(GRAYCONV_FAIL_FROM_SIZE=size)
        return runner.run(runner.command(0, source, runner.path("alone.txt")), env=env)

    # The least limit under which one thread converts: just below it, the one-thread run runs
    # out of memory at a long line, so the two limits tell any other growth apart.
    low, high = 1, 1 << 31
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if alone_at(middle)[0] == 0 else (middle + 1, high)
    # Every run takes the writer's 1 MiB block at its start, so only larger allocations can fail
    # here; chunks refused their smaller buffers are test_every_allocation_fails_in_turn's.
    for size in ((1 << 20) + 1, 4 << 20, low - 1, low):
        alone = alone_at(size)
        env = runner.allocator_env(GRAYCONV_FAIL_FROM_SIZE=size)
        for workers in (None, 2, 8):
            chunked = runner.run(runner.command(workers, source, runner.path("out.txt")), env=env)
            runner.check(chunked == alone,
                         f"allocations from {size} bytes fail, {workers_name(workers)}: "
                         f"{describe(chunked)}; one thread: {describe(alone)}")
    no_problems(runner.problems)


def test_long_line_under_an_address_space_limit(runner, options):
    """A line too long for a chunk, read on the reading thread once the chunks have started,
    needs no more address space on four workers than on one thread and the five threads' stacks
    and a few megabytes of buffers more: the least limit under which one thread converts, and
    that much more, converts on four."""
    stack = resource.getrlimit(resource.RLIMIT_STACK)[0]
    if stack == resource.RLIM_INFINITY:
        pytest.skip("no stack limit, so no size for the threads' stacks")
    source = runner.write("long.txt", numbers(100_000, 2) + b"0" * (100 << 20) + b"7\n" +
                          numbers(1000, 3))

    def converts(workers, limit_kib):
        command = runner.command(workers, source, runner.path("out.txt"))
        return runner.run(command, limit_kib=limit_kib)[0] == 0

    low, high = 1 << 10, 4 << 20  # KiB
    runner.check(converts(0, high), f"one thread converts under ulimit -v {high}")
    no_problems(runner.problems)
    while high - low > 256:
        middle = (low + high) // 2
        low, high = (low, middle) if converts(0, middle) else (middle, high)
    limit = high + 5 * (stack >> 10) + (16 << 10)
    runner.check(converts(4, limit), f"one thread converts under ulimit -v {high}, four workers "
                 f"not under {limit}")
    no_problems(runner.problems)


@pytest.fixture(scope="module")
def address_space_input(options):
    """A 20 MB input, and what the one-thread run makes of it without a limit."""
    with tempfile.TemporaryDirectory(prefix="grayconv-memory-") as folder:
        runner = Runner(options, folder)
        source = runner.write("20mb.txt", numbers(1_700_000, 4))
        yield source, runner.run(runner.command(0, source, runner.path("alone.txt")))


# From the least a run loads in to well past what the threads and the chunks take.
@pytest.mark.parametrize("limit_kib", ADDRESS_SPACE_LIMITS_KIB,
                         ids=[f"ulimit -v {limit}" for limit in ADDRESS_SPACE_LIMITS_KIB])
def test_address_space_limit(runner, address_space_input, limit_kib):
    """Runs the default and the one-thread program under an address-space limit: neither dies of
    a signal, and where the one-thread run converts, the default run converts the same."""
    source, whole = address_space_input
    alone = runner.run(runner.command(0, source, runner.path("alone.txt")), limit_kib=limit_kib)
    chunked = runner.run(runner.command(None, source, runner.path("out.txt")),
                         limit_kib=limit_kib)
    for name, outcome in (("one thread", alone), ("default", chunked)):
        runner.check(outcome[0] in (0, 1), f"{name}: {describe(outcome)}")
    if alone[0] == 0:
        runner.check(chunked == whole, f"the one-thread run converts, the default run gives "
                     f"{describe(chunked)}")
    no_problems(runner.problems)


@pytest.mark.parametrize("cpus, threads_expected", (("0", False), ("0,1", True)),
                         ids=("taskset -c 0", "taskset -c 0,1"))
def test_threads_on_processors(runner, cpus, threads_expected):
    """Under taskset -c 0 no thread starts; on two processors they do, so the check can fail."""
    taskset = shutil.which("taskset")
    if not runner.options.strace or not taskset or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs strace, taskset and two processors")
    source = runner.write("numbers.txt", numbers(200_000, 5))
    trace = runner.path("trace.txt")
    strace = [runner.options.strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace]
    outcome = runner.run(runner.command(None, source, runner.path("out.txt")),
                         prefix=[taskset, "-c", cpus] + strace)
    with open(trace) as f:
        started = any(re.search(r"\bclone3?\(", line) for line in f)
    runner.check(outcome[0] == 0 and started == threads_expected,
                 f"threads started {started}, {describe(outcome)}")
    no_problems(runner.problems)


def test_one_failure_reports_one_place(runner):
    """One failure reports the same digits whichever loop met it: a bad line, and a write cut
    short by a file-size limit."""
    bad = b"12x\n"
    small = runner.write("small.txt", b"1\n" + bad)
    large = runner.write("large.txt", numbers(300_000, 6) + bad)
    reports = [runner.run(runner.command(None, path, runner.path("out.txt")))[1]
               for path in (small, large)]
    runner.check(reports[0] == reports[1] and b"'12x' is not a valid integer value." in reports[0],
                 f"the same bad line from a small and a large file: {reports[0][:200]!r}, "
                 f"{reports[1][:200]!r}")
    # The limit falls in the second block written by one thread, and in a later one written from
    # the chunks.
    small = runner.write("small.txt", numbers(30_000, 8))
    reports = []
    for path, limit in ((small, 100_000), (large, 1_500_000)):
        def limit_file_size(limit=limit):
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        done = subprocess.run(runner.command(None, path, runner.path("out.txt")),
                              capture_output=True, timeout=60, preexec_fn=limit_file_size)
        reports.append(done.stderr[:200])
    runner.check(reports[0] == reports[1] and b"Disk full." in reports[0],
                 f"the same failed write from a small and a large file: {reports!r}")
    no_problems(runner.problems)


def test_threads_started_once(runner):
    """Lines handed back to the one-thread loop again and again start the threads only once."""
    if not runner.options.strace or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs strace and two processors")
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
    no_problems(runner.problems)
