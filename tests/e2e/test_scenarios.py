"""Scenarios with more than one process, or a terminal, told step by step: each a test named by
its first line."""
import os
import select
import subprocess
import tempfile
import time

import pytest

from cases import IN4567, POSIX_ONLY, lines
from harness import difference, needed, no_problems, read, write

def wait_until_open(pid, path, seconds=10):
    """Waits until the process has the file open."""
    wanted = os.path.realpath(path)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except FileNotFoundError:
            return False  # the process is gone
        for fd in fds:
            # A file the process closes after the listing (as the loader does with libraries,
            # often under qemu) has no link left to read: it is not the one waited for.
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == wanted:
                    return True
            except FileNotFoundError:
                pass
        time.sleep(0.01)
    return False


def start(options, folder, args):
    """Starts the program in the background."""
    return subprocess.Popen(options.launcher + [options.program] + args, cwd=folder,
                            stderr=subprocess.PIPE)


def stops_silently(options, folder, args):
    """Runs the program and returns the problems if it does not stop silently with status 0."""
    done = subprocess.run(options.launcher + [options.program] + args, cwd=folder,
                          capture_output=True, timeout=60)
    if done.returncode != 0 or done.stdout or done.stderr:
        return [f"second run: status {done.returncode}, standard output {done.stdout[:100]!r}, "
                f"standard error {done.stderr[:200]!r}"]
    return []


def scenario_input_is_locked_while_read(options, folder):
    """A running grayconv holds its input: a second one cannot make it its output."""
    write(folder, "in.txt", IN4567)
    write(folder, "other.txt", b"1\r\n")
    os.mkfifo(os.path.join(folder, "fifo"))
    # The first run opens in.txt, then waits for a reader of its output FIFO.
    first = start(options, folder, ["K", "in.txt", "fifo"])
    problems = []
    if not wait_until_open(first.pid, os.path.join(folder, "in.txt")):
        problems.append("the first run never opened its input")
    problems += stops_silently(options, folder, ["K", "other.txt", "in.txt"])
    with open(os.path.join(folder, "fifo"), "rb") as reader:
        piped = reader.read()
    first.wait(timeout=60)
    if first.returncode != 0:
        problems.append(f"first run: status {first.returncode}")
    problems.append(difference("what the first run wrote", piped, lines(6, 7, 5, 4)))
    problems.append(difference("in.txt", read(folder, "in.txt"), IN4567))
    return problems


def scenario_one_writer_at_a_time(options, folder):
    """Two runs on one output at once: one writes it, the other stops silently."""
    # Longer than the first run's output, so that two writers would leave a mixture.
    write(folder, "b.txt", b"1\r\n" * 100)
    os.mkfifo(os.path.join(folder, "fifo"))
    # The first run holds out.txt while it waits for its input from the FIFO.
    first = start(options, folder, ["K", "fifo", "out.txt"])
    with open(os.path.join(folder, "fifo"), "wb") as writer:
        problems = []
        if not wait_until_open(first.pid, os.path.join(folder, "out.txt")):
            problems.append("the first run never created its output")
        problems += stops_silently(options, folder, ["K", "b.txt", "out.txt"])
        writer.write(IN4567)
    first.wait(timeout=60)
    if first.returncode != 0:
        problems.append(f"first run: status {first.returncode}")
    problems.append(difference("out.txt", read(folder, "out.txt"), lines(6, 7, 5, 4)))
    return problems


def scenario_terminal_gets_each_line_at_once(options, folder):
    """On a terminal each line shows as soon as it is converted, before the input ends."""
    import pty
    import tty
    leader, follower = pty.openpty()
    tty.setraw(follower)
    os.mkfifo(os.path.join(folder, "fifo"))
    run = start(options, folder, ["K", "fifo", os.ttyname(follower)])
    problems = []
    with open(os.path.join(folder, "fifo"), "wb", buffering=0) as writer:
        for number, code in ((4, b"6\r\n"), (5, b"7\r\n")):
            writer.write(b"%d\r\n" % number)
            received = b""
            deadline = time.monotonic() + 10
            while received != code and time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 0.1)
                if ready:
                    received += os.read(leader, 100)
            if received != code:
                problems.append(f"after {number} the terminal showed {received[:100]!r}")
    run.wait(timeout=60)
    os.close(leader)
    os.close(follower)
    if run.returncode != 0:
        problems.append(f"status {run.returncode}")
    return problems


def scenario_running_input_is_shared_for_reading_only(options, folder):
    """A second process cannot write a file that a running grayconv reads."""
    write(folder, "in.txt", b"4\r\n" * 100_000)
    write(folder, "other.txt", b"1\r\n")
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    # The first run writes into a FIFO that nobody drains yet: once the pipe is full it waits,
    # still reading in.txt.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    first = start(options, folder, ["K", "in.txt", "fifo"])
    problems = []
    if not wait_until_open(first.pid, os.path.join(folder, "in.txt")):
        problems.append("the first run was not seen reading in.txt")
    problems += stops_silently(options, folder, ["D", "other.txt", "in.txt"])
    if first.poll() is not None:
        problems.append("the first run ended before the second one tried")
    os.set_blocking(reader, True)
    with os.fdopen(reader, "rb") as drained:
        piped = drained.read()
    first.wait(timeout=60)
    if read(folder, "in.txt") != b"4\r\n" * 100_000:
        problems.append("in.txt changed")
    if first.returncode != 0 or piped != b"6\r\n" * 100_000:
        problems.append(f"first run: status {first.returncode}, {len(piped)} bytes piped")
    return problems


scenario_running_input_is_shared_for_reading_only.systems = ("posix", "windows")


def scenario_fifo_as_input_and_output(options, folder):
    """A FIFO named as both input and output stops silently at once."""
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    run = start(options, folder, ["K", "fifo", "fifo"])
    # Opening the FIFO's input waits for a writer: this one writes nothing, so only the refusal
    # of the output as the very file being read can end the run.
    writer = os.open(fifo, os.O_WRONLY)
    try:
        status = run.wait(timeout=10)
    except subprocess.TimeoutExpired:
        run.kill()
        run.wait()
        return ["the run did not stop: it took its own input as its output"]
    finally:
        os.close(writer)
    report = run.stderr.read()
    run.stderr.close()
    if status != 0 or report:
        return [f"status {status}, standard error {report[:200]!r}"]
    return []


def run_with_stdout(options, folder, args, stdout_fd):
    return subprocess.run(options.launcher + [options.program] + args, cwd=folder,
                          stdout=stdout_fd, stderr=subprocess.PIPE, timeout=60)


def scenario_stdout_appended_keeps_what_was_there(options, folder):
    """/dev/stdout appended to a file (>>) keeps what the file held."""
    write(folder, "in.txt", b"4\n5\n6\n")
    write(folder, "log.txt", b"old\n")
    with open(os.path.join(folder, "log.txt"), "ab") as log:
        done = run_with_stdout(options, folder, ["K", "in.txt", "/dev/stdout"], log.fileno())
    problems = [] if done.returncode == 0 and not done.stderr else [f"status {done.returncode}"]
    problems.append(difference("log.txt", read(folder, "log.txt"), b"old\n" + lines(6, 7, 5)))
    return problems


def scenario_stdout_between_other_writes(options, folder):
    """/dev/stdout within a redirected group lands between what comes before and after."""
    write(folder, "in.txt", b"4\n5\n6\n")
    with open(os.path.join(folder, "both.txt"), "wb", buffering=0) as both:
        both.write(b"header\n")
        done = run_with_stdout(options, folder, ["K", "in.txt", "/dev/stdout"], both.fileno())
        both.write(b"footer\n")
        # A later run through the same open file must not find it still locked.
        again = run_with_stdout(options, folder, ["K", "in.txt", "both.txt"], both.fileno())
    problems = [] if done.returncode == 0 and not done.stderr else [f"status {done.returncode}"]
    if again.returncode != 0 or again.stderr:
        problems.append(f"second run: status {again.returncode}")
    expected = b"header\n" + lines(6, 7, 5) + b"footer\n" + lines(6, 7, 5)
    problems.append(difference("both.txt", read(folder, "both.txt"), expected))
    return problems


SCENARIOS = [scenario_input_is_locked_while_read, scenario_one_writer_at_a_time,
             scenario_terminal_gets_each_line_at_once,
             scenario_running_input_is_shared_for_reading_only,
             scenario_stdout_appended_keeps_what_was_there, scenario_stdout_between_other_writes,
             scenario_fifo_as_input_and_output]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.__doc__ for s in SCENARIOS])
def test_scenario(scenario, options):
    needed(options, "program")
    systems = getattr(scenario, "systems", POSIX_ONLY)
    if options.system not in systems:
        pytest.skip(f"only for the {' and '.join(systems)} build")
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-") as folder:
        no_problems(scenario(options, folder))
