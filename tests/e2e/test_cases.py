"""Runs each row of the case table (cases.py) as a test of the row's name: the built program as a
separate process in a fresh folder, its exit status, standard output, standard error and the
files it leaves compared with the row's."""
import os
import resource
import shutil
import subprocess
import tempfile

import pytest

from cases import CASES, GONE, Report, made
from harness import difference, needed, no_problems, read, write

NOBODY = 65534


def compile_locales(names, folder):
    """Compiles locales such as ja_JP.UTF-8 into `folder`, for LOCPATH, so that nothing outside
    it changes. Returns why that failed, or None."""
    localedef = shutil.which("localedef")
    if not localedef:
        return "no localedef"
    for name in names:
        source, charmap = name.split(".")
        done = subprocess.run([localedef, "-i", source, "-f", charmap,
                               os.path.join(folder, name)], capture_output=True, text=True)
        if done.returncode != 0:
            said = (done.stderr + done.stdout).strip().splitlines() or [f"status {done.returncode}"]
            return (f"localedef could not make {name} (the locales package has its sources): "
                    f"{said[-1][:200]}")
    return None


@pytest.fixture(scope="session")
def locales():
    """A folder of the table's locales, compiled once; the cases that need one are skipped where
    they cannot be."""
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-locales-") as folder:
        why_not = compile_locales(sorted({c.locale for c in CASES if c.locale}), folder)
        if why_not:
            pytest.skip(why_not)
        yield folder


def permissions_apply_to_me():
    """Whether this user is kept out of a file by its permission bits."""
    with tempfile.NamedTemporaryFile() as probe:
        os.chmod(probe.name, 0)
        try:
            open(probe.name, "rb").close()
            return False
        except PermissionError:
            return True


@pytest.fixture(scope="session")
def unprivileged_program(options):
    """The program that the cases where permissions must apply run. As root they run as nobody,
    from a copy that nobody can run wherever the build lies (the build folder may sit in one that
    only its owner may enter); a user whom permissions do not bind, and who cannot become
    another, cannot run them at all."""
    if os.geteuid() != 0:
        if not permissions_apply_to_me():
            pytest.skip("permissions do not bind this user, who cannot drop privileges")
        yield options.program
        return
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-program-") as folder:
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(options.program))
        shutil.copy2(options.program, copy)
        os.chmod(copy, 0o755)
        yield copy


def before_exec(case):
    """What the child does before it runs the program: limits and privileges."""
    steps = []
    if case.memory_limit is not None:
        steps.append(lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                (case.memory_limit, case.memory_limit)))
    if case.file_size_limit is not None:
        steps.append(lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                (case.file_size_limit, case.file_size_limit)))
    if case.umask is not None:
        steps.append(lambda: os.umask(case.umask))
    if case.unprivileged and os.geteuid() == 0:
        steps.append(lambda: (os.setgroups([]), os.setgid(NOBODY), os.setuid(NOBODY)))
    if not steps:
        return None
    return lambda: [step() for step in steps]


def run_case(case, options, program, locales):
    """Runs the row's program in a fresh folder; returns its problems."""
    with tempfile.TemporaryDirectory(prefix="grayconv-e2e-") as folder:
        for name, data in case.files.items():
            write(folder, name, made(data))
        if case.program_as:
            relative = (case.program_as(folder) if callable(case.program_as)
                        else case.program_as.format(name=os.path.basename(program)))
            program = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy2(options.program, program)
        env = None
        if case.locale:
            env = dict(os.environ, LC_ALL=case.locale, LOCPATH=locales)
        helper = case.setup(folder) if case.setup else None
        for name, mode in case.modes.items():
            os.chmod(os.path.join(folder, name), mode)
        if case.unprivileged:
            os.chmod(folder, 0o777)
        args = [a.replace("{folder}", folder) for a in case.args]
        stdin = open(os.path.join(folder, case.stdin), "rb") if case.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(options.launcher + [program] + args, cwd=folder, stdin=stdin,
                                  capture_output=True, timeout=60, env=env,
                                  preexec_fn=before_exec(case))
        finally:
            if case.stdin:
                stdin.close()
        problems = []
        if helper and helper.wait(timeout=60) != 0:
            problems.append("the FIFO's reader did not get what it expected")
        if done.returncode != case.status:
            problems.append(f"status {done.returncode}, expected {case.status}")
        if done.stdout:
            problems.append(difference("standard output", done.stdout, b""))
        if isinstance(case.stderr, Report):
            problems += case.stderr.problems(done.stderr, options.module)
        elif done.stderr != case.stderr:
            problems.append(difference("standard error", done.stderr, case.stderr))
        if case.verify:
            done.folder = folder
            problems += case.verify(done, options)
        for name, expected in case.after.items():
            path = os.path.join(folder, name)
            if expected is GONE:
                if os.path.lexists(path):
                    problems.append(f"{name} exists")
            elif not os.path.isfile(path):
                problems.append(f"{name} is missing")
            else:
                problems.append(difference(name, read(folder, name), made(expected)))
        return problems


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_case(case, options, request):
    needed(options, "program")
    if options.system not in case.systems:
        pytest.skip(f"only for the {' and '.join(case.systems)} build")
    if case.memory_limit and options.no_memory_limit:
        pytest.skip("the address space is not limited in this build (--no-memory-limit)")
    program = request.getfixturevalue("unprivileged_program") if case.unprivileged \
        else options.program
    locales = request.getfixturevalue("locales") if case.locale else None
    no_problems(run_case(case, options, program, locales))
