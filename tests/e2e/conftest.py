"""The options that tests/CMakeLists.txt runs the end-to-end suites with, and their fixtures."""
import pytest

from harness import options_from


def pytest_addoption(parser):
    group = parser.getgroup("grayconv", "the build under test")
    group.addoption("--program", help="the built grayconv")
    group.addoption("--workers-program",
                    help="the built grayconv_workers, which takes a kernel, the worker count and "
                         "the chunk size first")
    group.addoption("--launcher", default="",
                    help="put before the program on every run (an emulator, say)")
    group.addoption("--system", choices=("posix", "windows"), default="posix",
                    help="the system the program was built for (windows runs under Wine)")
    group.addoption("--strace", default="",
                    help="trace runs, inject faults and time races with this strace")
    group.addoption("--addr2line", default="",
                    help="check reported locations with this addr2line")
    group.addoption("--no-memory-limit", action="store_true",
                    help="skip the cases that limit the address space (sanitizers and emulators "
                         "need it all)")
    group.addoption("--allocator", help="the preloaded allocator that fails on demand")
    group.addoption("--seam-workers", default="1,2,3,8",
                    help="the worker counts of the chunk seams' runs, comma-separated (each "
                         "kernel but the portable one also runs on one thread); fewer where each "
                         "run is a costly start of an emulator")
    group.addoption("--chosen-kernel-only", action="store_true",
                    help="run the chunk seams with the kernel the processor runs best only (in "
                         "the ThreadSanitizer build: the threads do the same whatever the kernel)")


@pytest.fixture(scope="session")
def options(request):
    return options_from(request.config)
