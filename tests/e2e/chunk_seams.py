#!/usr/bin/env python3
"""Holds runs on more threads to the one-thread run, on the real files of a built program: a file
of 300,000 lines of every form, whole and with a bad line or a Ctrl-Z placed at, just before and
just after chunk seams, converted both ways by 1, 2, 3 and 8 workers with every kernel of plain
lines the processor runs. Output bytes, report (with the digits of the place that raised the
failure) and status must be those of the one-thread run with the portable kernel.

Usage: chunk_seams.py GRAYCONV_WORKERS [--launcher COMMAND]
GRAYCONV_WORKERS is the program that takes a kernel, the worker count and the chunk size first.
"""
import argparse
import os
import random
import shlex
import subprocess
import sys
import tempfile

BLOCK = 64 * 1024
CHUNK_KIB = 64  # a seam after the last line end of every block once chunks take over
WORKERS = (1, 2, 3, 8)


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


def kernels(options):
    """The kernels of plain lines this processor runs, as the program names them."""
    done = subprocess.run(options.launcher + [options.program, "--kernels"], capture_output=True,
                          check=True, timeout=60)
    return done.stdout.decode().split()


def run(options, folder, kernel, workers, chunk_kib, mode, data):
    path = os.path.join(folder, "in.txt")
    with open(path, "wb") as f:
        f.write(data)
    out = os.path.join(folder, f"out-{workers}.txt")
    done = subprocess.run(options.launcher + [options.program, f"--kernel={kernel}", str(workers),
                                              str(chunk_kib), mode, path, out],
                          capture_output=True, timeout=120)
    with open(out, "rb") as f:
        output = f.read()
    return done.returncode, done.stdout, done.stderr, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--launcher", default="")
    options = parser.parse_args()
    options.launcher = shlex.split(options.launcher)
    lines = mixed_lines(300_000)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="grayconv-seams-") as folder:
        runnable = kernels(options)
        for name, data in variants(lines):
            for mode in "KD":
                alone = run(options, folder, "portable", 0, 0, mode, data)
                for kernel in runnable:
                    for workers in (0,) + WORKERS if kernel != "portable" else WORKERS:
                        chunked = run(options, folder, kernel, workers, CHUNK_KIB, mode, data)
                        if chunked == alone:
                            passed += 1
                            continue
                        failed += 1
                        what = [field for field, a, b in zip(
                            ("status", "standard output", "report", "output"), chunked, alone)
                            if a != b]
                        print(f"FAIL {name}, {mode}, {kernel}, {workers} workers: "
                              f"{', '.join(what)} differ (status {chunked[0]} against {alone[0]})")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
