"""What the suites of memory and threads share: runs of the default program and of the one with
a chosen worker count, on inputs of signed decimals, and the preloaded allocator that fails on
demand and tells what it saw."""
import os
import random
import re
import resource
import subprocess

from harness import needed

OUT_OF_MEMORY = re.compile(rb"Exception EOutOfMemory in module grayconv at [0-9A-F]{8}\.\r\n"
                           rb"Out of memory\.\r\n\r\n\Z")


def numbers(count, seed):
    """Signed decimals over the whole range, a few of them with CR LF."""
    chooser = random.Random(seed)
    return b"".join(b"%d%s" % (chooser.randint(-2**31, 2**31 - 1), b"\r\n" if i % 7 == 0 else b"\n")
                    for i in range(count))


def workers_name(workers):
    if workers is None:
        return "the default worker count"
    return f"{workers} worker" if workers == 1 else f"{workers} workers"


def describe(outcome):
    status, stderr, output = outcome
    size = "no output" if output is None else f"{len(output)} bytes"
    return f"status {status}, {size}, stderr {stderr[:120]!r}"


class Runner:
    """Runs in one folder, and the problems they showed."""

    def __init__(self, options, folder):
        needed(options, "program")
        needed(options, "workers_program")
        self.options = options
        self.folder = folder
        self.problems = []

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
        if not ok:
            self.problems.append(what)

    def allocator_env(self, **settings):
        # LD_PRELOAD splits its list at spaces, so the library is named alone and found through
        # LD_LIBRARY_PATH, which takes a folder with spaces in its name.
        folder, name = os.path.split(self.options.allocator)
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
