"""The peak resident memory of the default run and of 1, 2, 8 and 64 workers stays within the
one-thread run's plus a fixed pool, on ordinary lines, on thirty 8 MiB lines, on six 100 MB lines
and on a 100 MB line met in the chunks. The preloaded allocator (--allocator) reads the peak.
These read and write about 2 GB."""
import os
import tempfile

import pytest

from harness import no_problems
from memory_runs import Runner, describe, numbers, workers_name

# What the chunks may add to the one-thread run's peak, whatever the workers and the lines.
POOL_BOUND = 16 << 20

FILES = {
    "10 M lines": lambda f: [f.write(numbers(1_000_000, 7 + i)) for i in range(10)],
    "thirty 8 MiB lines": lambda f: [f.write(numbers(120_000, 17)),
                                     [f.write(b"0" * (8 << 20) + b"9\n") for _ in range(30)]],
    "six 100 MB lines": lambda f: [f.write(b"0" * 100_000_000 + b"%d\n" % i) for i in range(6)],
    # Read in chunks up to it, so handed back to the one-thread loop.
    "a 100 MB line after 1.3 MB of numbers": lambda f: [
        f.write(numbers(120_000, 18)), f.write(b"0" * 100_000_000 + b"7\n"),
        f.write(numbers(1000, 19))],
}


def peak_kib(runner, command):
    """Runs a command and returns its peak resident memory, as the program itself saw it."""
    log = runner.path("peak.log")
    outcome = runner.run(command, env=runner.allocator_env(GRAYCONV_PEAK_LOG=log))
    what = " ".join(os.path.basename(word) for word in command[:2])
    runner.check(outcome[0] == 0, f"{what}: {describe(outcome)}")
    return runner.read_number(log, what) or 0


@pytest.fixture
def runner(options):
    with tempfile.TemporaryDirectory(prefix="grayconv-memory-") as folder:
        yield Runner(options, folder)


@pytest.mark.parametrize("name", FILES)
def test_peaks(runner, name):
    """The peak of every worker count against the one-thread run's, on one kind of file."""
    if not runner.options.allocator:
        pytest.skip("no allocator to read the peaks (--allocator)")
    source = runner.path("peak.txt")
    with open(source, "wb") as f:
        FILES[name](f)
    alone = peak_kib(runner, runner.command(0, source, runner.path("out.txt")))
    for workers in (None, 1, 2, 8, 64):
        peak = peak_kib(runner, runner.command(workers, source, runner.path("out.txt")))
        runner.check(peak <= alone + (POOL_BOUND >> 10),
                     f"{workers_name(workers)}: peak {peak} KiB, one thread {alone} KiB")
    no_problems(runner.problems)
