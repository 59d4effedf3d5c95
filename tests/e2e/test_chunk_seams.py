"""Holds runs on more threads to the one-thread run, on the real files of a built program: a file
of 300,000 lines of every form, whole and with a bad line or a Ctrl-Z placed at, just before and
just after chunk seams, converted both ways by 1, 2, 3 and 8 workers (or those --seam-workers
names) with every kernel of plain lines the processor runs. Output bytes, report (with the digits
of the place that raised the failure) and status must be those of the one-thread run with the
portable kernel.

Each input, mode, kernel and worker count is a test, named as "bad line 12345, K, avx2, 3
workers". The program is grayconv_workers (--workers-program), which takes a kernel, the worker
count and the chunk size first.
"""
import functools
import os
import random
import subprocess
import tempfile

import pytest

from harness import difference, needed, no_problems, options_from

BLOCK = 64 * 1024
CHUNK_KIB = 64  # a seam after the last line end of every block once chunks take over


def mixed_lines(count):
    """Lines of every form, plain and not, chosen by a fixed seed."""
    chooser = random.Random(20261215)
    forms = [lambda n: b"%d" % n, lambda n: b"+%d" % abs(n), lambda n: b"  %d" % n,
             lambda n: b"$%X" % (n & 0xFFFFFFFF), lambda n: b"0x%x" % (n & 0xFFFFFFFF),
             lambda n: b"-x%X" % (n & 0xFFFFFFFF), lambda n: b"%012d" % n,
             lambda n: b"0000000000000000%d" % abs(n), lambda n: b"%d\0rest" % n,
             lambda n: b"1\r2"]
    ends = [b"\n", b"\r\n", b"\r\r\n"]
    return [chooser.choice(forms)(chooser.randint(-2**31 + 1, 2**31 - 1)) + chooser.choice(ends)
            for _ in range(count)]


def around_seams(lines, blocks):
    """Indices of the lines just before, at and just after the seam near each block's end."""
    starts, offset = [], 0
    for line in lines:
        starts.append(offset)
        offset += len(line)
    picked = []
    for block in blocks:
        boundary = block * BLOCK
        spanning = max(i for i, start in enumerate(starts) if start < boundary)
        picked += [spanning - 1, spanning, spanning + 1]
    return picked


def variants(lines):
    whole = b"".join(lines)
    yield "every line valid", whole
    for index in around_seams(lines, (24, 41)):
        bad = b"x" * (len(lines[index]) - 1) + b"\n"  # the same length, so the seams stay
        yield f"bad line {index}", b"".join(lines[:index] + [bad] + lines[index + 1:])
    index = around_seams(lines, (30,))[1]
    yield f"Ctrl-Z in line {index}", b"".join(lines[:index]) + b"\x1a" + b"".join(lines[index:])


@functools.cache
def inputs():
    """Each input's name and bytes."""
    return dict(variants(mixed_lines(300_000)))


def kernels(options):
    """The kernels of plain lines this processor runs, as the program names them, the one it
    chooses last; or that one alone."""
    done = subprocess.run(options.launcher + [options.workers_program, "--kernels"],
                          capture_output=True, check=True, timeout=60)
    names = done.stdout.decode().split()
    return names[-1:] if options.chosen_kernel_only else names


def pytest_generate_tests(metafunc):
    if "seam_run" in metafunc.fixturenames:
        options = options_from(metafunc.config)
        needed(options, "workers_program")
        runs = [(name, mode, kernel, workers) for name in inputs() for mode in "KD"
                for kernel in kernels(options)
                for workers in ((0,) + options.seam_workers if kernel != "portable"
                                else options.seam_workers)]
        metafunc.parametrize("seam_run", runs, ids=[
            f"{name}, {mode}, {kernel}, {workers} workers" for name, mode, kernel, workers in runs])


class Runs:
    """The runs of one session, in a folder of its own: each input written once, and the
    one-thread run that the others are held to made once for each input and mode."""

    def __init__(self, options, folder):
        self.options = options
        self.folder = folder
        self.sources = {}
        self.alone_runs = {}

    def source(self, name):
        if name not in self.sources:
            self.sources[name] = os.path.join(self.folder, f"in-{len(self.sources)}.txt")
            with open(self.sources[name], "wb") as f:
                f.write(inputs()[name])
        return self.sources[name]

    def alone(self, name, mode):
        """The one-thread run with the portable kernel."""
        if (name, mode) not in self.alone_runs:
            self.alone_runs[name, mode] = self.run("portable", 0, 0, mode, name)
        return self.alone_runs[name, mode]

    def run(self, kernel, workers, chunk_kib, mode, name):
        """Status, standard output, standard error and output bytes of one run."""
        out = os.path.join(self.folder, "out.txt")
        done = subprocess.run(self.options.launcher + [
            self.options.workers_program, f"--kernel={kernel}", str(workers), str(chunk_kib),
            mode, self.source(name), out], capture_output=True, timeout=120)
        with open(out, "rb") as f:
            output = f.read()
        os.remove(out)
        return done.returncode, done.stdout, done.stderr, output


@pytest.fixture(scope="session")
def runs(options):
    with tempfile.TemporaryDirectory(prefix="grayconv-seams-") as folder:
        yield Runs(options, folder)


def test_chunked_run_as_one_thread(seam_run, runs):
    name, mode, kernel, workers = seam_run
    chunked = runs.run(kernel, workers, CHUNK_KIB, mode, name)
    alone = runs.alone(name, mode)
    problems = [] if chunked[0] == alone[0] else [f"status {chunked[0]}, expected {alone[0]}"]
    no_problems(problems + [difference(what, actual, expected) for what, actual, expected in zip(
        ("standard output", "report", "output"), chunked[1:], alone[1:])])
