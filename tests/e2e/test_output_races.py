"""Scenarios in which runs race for one output that does not exist yet, each a test named by its
first line. strace's delay injection holds a run at a chosen system call between creating the
output and locking it, where the other runs can open the same file.

Whatever the timing, a run either writes the whole output or stops silently without touching
it: afterwards the output is exactly the complete output of one run that converted with status
0, and it is missing only where no run did.
"""
import os
import random
import subprocess
import tempfile
import time

import pytest

from harness import needed, no_problems, read, system_calls, write

STAT_CALLS = ("fstat", "newfstatat", "fstat64", "statx")
TRACED = ("open", "openat", "flock", "ftruncate", "write") + STAT_CALLS
DELAYS = (0.5, 1.0, 2.0, 4.0)  # seconds; each next one where a slow machine missed the timing


class Call:
    """One system call of an undisturbed run: strace's name and count of it, and its role."""

    def __init__(self, name, number, role):
        self.name, self.number, self.role = name, number, role

    def delayed(self, seconds, on_exit=False):
        moment = "exit" if on_exit else "enter"
        return f"{self.name}:delay_{moment}={int(seconds * 1_000_000)}:when={self.number}"


def encoded(numbers):
    return b"".join(b"%d\r\n" % (n ^ (n >> 1)) for n in numbers)


def numbers_text(numbers):
    return b"".join(b"%d\n" % n for n in numbers)


def output_calls(options, output_exists):
    """The calls of an undisturbed run on out.txt, from the first that opens it to the first
    write to it, each with its role: "open out", "stat out", "stat stream", "lock out", ..."""
    cache = options.__dict__.setdefault("race_calls", {})
    if output_exists in cache:
        return cache[output_exists]
    with tempfile.TemporaryDirectory(prefix="grayconv-race-") as folder:
        write(folder, "in.txt", numbers_text(range(10)))
        if output_exists:
            write(folder, "out.txt", b"old\r\n")
        log = os.path.join(folder, "trace.log")
        subprocess.run(strace_command(options, log, []) + ["K", "in.txt", "out.txt"], cwd=folder,
                       capture_output=True, timeout=60, env=environment())
        trace = list(system_calls(log))
    counts, out_fds, calls = {}, set(), []
    for name, args, result in trace:
        counts[name] = counts.get(name, 0) + 1
        first = args.split(",")[0]
        if name in ("open", "openat") and '"out.txt"' in args:
            role = "open out"
            if result >= 0:
                out_fds.add(result)
        elif not calls:
            continue  # before the output is opened
        elif first == "AT_FDCWD":
            role = "stat out path" if '"out.txt"' in args else "other"
        elif name in STAT_CALLS and first in ("1", "2"):
            role = "stat stream"
        elif first.isdigit() and int(first) in out_fds:
            role = {"flock": "lock out", "ftruncate": "truncate out",
                    "write": "write out"}.get(name, "stat out")
        else:
            role = "other"
        calls.append(Call(name, counts[name], role))
        if role == "write out":
            break
    cache[output_exists] = calls
    return calls


def the_call(options, output_exists, role):
    found = [call for call in output_calls(options, output_exists) if call.role == role]
    if not found:
        raise RuntimeError(f"an undisturbed run made no {role} call")
    return found[0]


def environment():
    # The leak checker cannot work under a tracer; a sanitizer build runs without it here.
    return dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def strace_command(options, log, injections):
    # "?": a call that this machine does not have is no error.
    names = {"?" + name for name in TRACED} | {injection.split(":")[0] for injection in injections}
    command = [options.strace, "-qq", "-o", log, "-e", "trace=" + ",".join(sorted(names))]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command + [options.program]


def start_traced(options, folder, args, injections, log="/dev/null"):
    return subprocess.Popen(strace_command(options, log, injections) + args, cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())


def start(options, folder, args):
    return subprocess.Popen([options.program] + args, cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def wrote_output(log):
    """Whether the traced run wrote anything to a file it had opened as out.txt."""
    out_fds = set()
    for name, args, result in system_calls(log):
        if name in ("open", "openat") and '"out.txt"' in args and result >= 0:
            out_fds.add(result)
        elif name == "write" and int(args.split(",")[0]) in out_fds and result > 0:
            return True
    return False


def finished(name, process, timeout=60):
    """The problems of a run that must end with status 0 and print nothing."""
    stdout, stderr = process.communicate(timeout=timeout)
    if process.returncode != 0 or stdout or stderr:
        return [f"{name}: status {process.returncode}, standard output {stdout[:100]!r}, "
                f"standard error {stderr[:200]!r}"]
    return []


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.005)
    return False


def exclusively_locked(path, pid):
    """Whether the process holds an exclusive flock on the file."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return False
    # As /proc/locks names a file: major and minor device number in hexadecimal, and the inode.
    file = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            if fields[1:5] == ["FLOCK", "ADVISORY", "WRITE", str(pid)] and fields[5] == file:
                return True
    return False


def child_of(process, program):
    """The process id of the program that strace started, or None. strace may first start other
    children of its own, to try what the system can do."""
    path = f"/proc/{process.pid}/task/{process.pid}/children"
    found = []

    def started():
        with open(path) as listed:
            for child in listed.read().split():
                try:
                    if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(program):
                        found.append(int(child))
                        return True
                except OSError:
                    pass
        return False

    return found[0] if wait_for(started) else None


def has_open(pid, path):
    try:
        return any(os.path.realpath(f"/proc/{pid}/fd/{fd}") == os.path.realpath(path)
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except (FileNotFoundError, ProcessLookupError):
        return False


def output_is(folder, expected, whose):
    path = os.path.join(folder, "out.txt")
    if not os.path.lexists(path):
        return [f"out.txt is missing, though {whose} converted with status 0"]
    actual = read(folder, "out.txt")
    if actual == expected:
        return []
    return [f"out.txt holds {len(actual)} bytes that are not {whose}'s complete output of "
            f"{len(expected)} bytes (it begins {actual[:30]!r} and ends {actual[-30:]!r})"]


def retried_with_longer_delays(attempt):
    """Runs attempt(folder, delay), which returns its problems and whether the timing it needs
    came about, in a fresh folder with ever longer delays until the timing comes about."""
    for delay in DELAYS:
        with tempfile.TemporaryDirectory(prefix="grayconv-race-") as folder:
            problems, timed = attempt(folder, delay)
        if timed:
            return problems
    return problems + [f"the timing never came about, even with {DELAYS[-1]} s delays"]


# The first run, A, creates out.txt and is held at a call between the create and the lock; the
# second, B, opens the same file meanwhile. A's output is the shorter, so that a file written by
# both would show it.
A_NUMBERS = range(100, 400)
B_NUMBERS = range(5000, 6000)


def other_run_holds_the_lock(role):
    def scenario(options):
        held_at = the_call(options, False, role)

        def attempt(folder, delay):
            write(folder, "a.txt", numbers_text(A_NUMBERS))
            os.mkfifo(os.path.join(folder, "fifo"))
            a = start_traced(options, folder, ["K", "a.txt", "out.txt"], [held_at.delayed(delay)])
            problems = []
            if not wait_for(lambda: os.path.lexists(os.path.join(folder, "out.txt"))):
                a.kill()
                return problems + finished("A", a) + ["A never created out.txt"], True
            # B holds out.txt, locked, while it waits for its input from the FIFO. A's lock is
            # refused then, and A stops silently.
            b = start(options, folder, ["K", "fifo", "out.txt"])
            writer = []
            wait_for(lambda: open_writer(folder, "fifo", writer))
            out = os.path.join(folder, "out.txt")
            wait_for(lambda: exclusively_locked(out, b.pid) or a.poll() is not None)
            timed = exclusively_locked(out, b.pid) and a.poll() is None
            problems += finished("A", a)
            if writer:
                try:
                    os.write(writer[0], numbers_text(B_NUMBERS))
                except BrokenPipeError:
                    pass  # B has stopped, as its status tells
                os.close(writer[0])
            else:
                b.kill()
                problems.append("B never opened its input")
            problems += finished("B", b)
            problems += output_is(folder, encoded(B_NUMBERS), "B")
            return problems, timed

        return retried_with_longer_delays(attempt)

    scenario.__doc__ = (f"a new output's creator held at its {role.split()[0]} while another "
                        "run writes it: that run's output stays whole")
    return scenario


def open_writer(folder, name, opened):
    """Opens the FIFO for writing once it has a reader, into opened; whether it has."""
    try:
        opened.append(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_NONBLOCK))
        return True
    except OSError:
        return False


def start_creator(options, folder, injections):
    """Writes both runs' inputs and starts run A, converting a.txt into a new out.txt under
    strace's `injections`. Returns A, and the problems that end the attempt if A never created
    out.txt (A is then killed)."""
    write(folder, "a.txt", numbers_text(A_NUMBERS))
    write(folder, "b.txt", numbers_text(B_NUMBERS))
    a = start_traced(options, folder, ["K", "a.txt", "out.txt"], injections)
    if wait_for(lambda: os.path.lexists(os.path.join(folder, "out.txt"))):
        return a, []
    a.kill()
    return a, finished("A", a) + ["A never created out.txt"]


def other_run_finishes_first(role):
    def scenario(options):
        held_at = the_call(options, False, role)

        def attempt(folder, delay):
            a, never_created = start_creator(options, folder, [held_at.delayed(delay)])
            if never_created:
                return never_created, True
            problems = finished("B", start(options, folder, ["K", "b.txt", "out.txt"]))
            timed = a.poll() is None
            problems += finished("A", a)
            # Both converted; A, the later, wrote the whole file anew.
            problems += output_is(folder, encoded(A_NUMBERS), "A")
            return problems, timed

        return retried_with_longer_delays(attempt)

    scenario.__doc__ = (f"a new output's creator held at its {role.split()[0]} while another "
                        "run converts and ends: the creator's output, nothing of the other's")
    return scenario


def scenario_opened_file_removed_before_lock(options):
    """creator fails and removes a new output another run has open: that run makes it anew"""
    failing_at = the_call(options, False, "stat out")
    b_lock = the_call(options, True, "lock out")

    def attempt(folder, delay):
        a, never_created = start_creator(options, folder,
                                         [failing_at.delayed(delay) + ":error=EIO"])
        if never_created:
            return never_created, True
        problems = []
        # B opens A's file at once but takes the lock only after A has removed it.
        b = start_traced(options, folder, ["K", "b.txt", "out.txt"],
                         [b_lock.delayed(2 * delay)])
        b_pid = child_of(b, options.program)
        timed = bool(b_pid) and wait_for(lambda: has_open(b_pid, os.path.join(folder, "out.txt")))
        timed = timed and a.poll() is None
        problems += finished("A", a)
        if os.path.lexists(os.path.join(folder, "out.txt")):
            problems.append("A, failing on the file that it made and nobody had locked, left it")
        timed = timed and b.poll() is None
        problems += finished("B", b)
        problems += output_is(folder, encoded(B_NUMBERS), "B")
        return problems, timed

    return retried_with_longer_delays(attempt)


def scenario_creator_fails_after_other_wrote(options):
    """creator fails after another run wrote its new output and ended: that output stays whole"""
    failing_at = the_call(options, False, "stat out")

    def attempt(folder, delay):
        a, never_created = start_creator(options, folder,
                                         [failing_at.delayed(delay) + ":error=EIO"])
        if never_created:
            return never_created, True
        problems = finished("B", start(options, folder, ["K", "b.txt", "out.txt"]))
        timed = a.poll() is None
        # A gets the lock for the removal, but the file is B's output now.
        problems += finished("A", a)
        problems += output_is(folder, encoded(B_NUMBERS), "B")
        return problems, timed

    return retried_with_longer_delays(attempt)


STRESS_RUNS = 8
STRESS_ROUNDS = 8
STRESS_SEED = 19
STRESS_HELD = 0.75  # the share of the other runs held at some call
STRESS_DELAY = (0.01, 0.2)  # seconds that one of the other runs is held
STRESS_CREATOR_DELAY = (0.1, 0.5)  # seconds that the run that creates the output is held
STRESS_STAGGER = 0.01  # seconds at most between one run's start and the next


def scenario_many_runs_on_one_new_output(options):
    """8 runs on one new output, the creator held before its lock: never missing, never mixed"""
    calls = output_calls(options, False)
    # Between create and lock, where the other runs open the file that the first has made.
    before_lock = calls[:[call.role for call in calls].index("lock out") + 1]
    chooser = random.Random(STRESS_SEED)
    # Each output longer than the one before: a file that two runs wrote shows it.
    inputs = [range(1000 * run, 1000 * run + 150 * (run + 1)) for run in range(STRESS_RUNS)]
    problems = []
    for round_number in range(STRESS_ROUNDS):
        with tempfile.TemporaryDirectory(prefix="grayconv-race-") as folder:
            for run, numbers in enumerate(inputs):
                write(folder, f"in{run}.txt", numbers_text(numbers))
            runs = []
            for run in range(STRESS_RUNS):
                injections = []
                if run == 0:
                    call = chooser.choice(before_lock)
                    seconds = chooser.uniform(*STRESS_CREATOR_DELAY)
                elif chooser.random() < STRESS_HELD:
                    # Up to the first write: held after the lock, a run refuses the others
                    # the lock for longer.
                    call = chooser.choice(calls)
                    seconds = chooser.uniform(*STRESS_DELAY)
                else:
                    call = None
                if call:
                    injections.append(call.delayed(seconds, on_exit=call.role == "open out"))
                log = os.path.join(folder, f"trace{run}.log")
                runs.append((start_traced(options, folder, ["K", f"in{run}.txt", "out.txt"],
                                          injections, log), log, injections))
                if run == 0:
                    wait_for(lambda: os.path.lexists(os.path.join(folder, "out.txt")))
                time.sleep(chooser.uniform(0, STRESS_STAGGER))
            converted = []
            for run, (process, log, injections) in enumerate(runs):
                problems += [f"round {round_number}: " + problem
                             for problem in finished(f"run {run} ({injections})", process)]
                if wrote_output(log):
                    converted.append(run)
            outputs = [encoded(inputs[run]) for run in converted]
            path = os.path.join(folder, "out.txt")
            if not converted:
                problems.append(f"round {round_number}: no run converted")
            elif not os.path.lexists(path):
                problems.append(f"round {round_number}: out.txt is missing, though runs "
                                f"{converted} converted with status 0")
            elif read(folder, "out.txt") not in outputs:
                problems.append(f"round {round_number}: out.txt is no converted run's complete "
                                f"output (runs {converted} converted)")
    return problems


SCENARIOS = [other_run_holds_the_lock("lock out"), other_run_holds_the_lock("stat out"),
             other_run_finishes_first("lock out"), other_run_finishes_first("stat out"),
             scenario_opened_file_removed_before_lock, scenario_creator_fails_after_other_wrote,
             scenario_many_runs_on_one_new_output]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.__doc__ for s in SCENARIOS])
def test_race(scenario, options):
    needed(options, "program")
    if options.system != "posix" or options.launcher:
        pytest.skip("the runs are timed on a native POSIX build only")
    if not options.strace:
        pytest.skip("no strace to time the runs")
    no_problems(scenario(options))
