// Preloaded into the built program (LD_PRELOAD) to make its memory run out on demand, so that the
// end-to-end tests can fail any one allocation of a run, or every large one:
//   GRAYCONV_FAIL_ALLOCATION=N     the Nth allocation of the run fails (counting from 1)
//   GRAYCONV_FAIL_FROM_SIZE=BYTES  every allocation of at least that many bytes fails
//   GRAYCONV_ALLOCATION_LOG=PATH   at a normal exit, the number of allocations made is written
//                                  there: a run that ends without exit() (a signal, _Exit from a
//                                  terminate handler) leaves no file
//   GRAYCONV_PEAK_LOG=PATH         at a normal exit, the program's peak resident memory in KiB
//                                  (VmHWM) is written there: its own, where the peak a parent
//                                  learns from wait4 counts the memory of the process it was
//                                  forked from
// malloc, calloc, realloc and the aligned allocations are counted and failed; operator new comes
// through malloc, and its aligned form through aligned_alloc.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<unsigned long> allocations{0};
unsigned long fail_nth = 0;
std::size_t fail_from_size = 0;
const char* log_path = nullptr;
const char* peak_log_path = nullptr;

// Read before main; until then (the loader's and the runtime's own start) nothing is failed.
[[gnu::constructor]] void ReadSettings() {
  if (const char* nth = std::getenv("GRAYCONV_FAIL_ALLOCATION"))
    fail_nth = std::strtoul(nth, nullptr, 10);
  if (const char* size = std::getenv("GRAYCONV_FAIL_FROM_SIZE")) {
    fail_from_size = std::strtoul(size, nullptr, 10);
  }
  log_path = std::getenv("GRAYCONV_ALLOCATION_LOG");
  peak_log_path = std::getenv("GRAYCONV_PEAK_LOG");
  allocations = 0;
}

void WriteNumber(const char* path, unsigned long number) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lu\n", number);
  if (write(fd, text, static_cast<std::size_t>(length)) < 0) {
  }
  close(fd);
}

// The "VmHWM:" line of /proc/self/status, in KiB; 0 where it cannot be read.
unsigned long PeakResidentKib() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[8192];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* const line = std::strstr(text, "VmHWM:");
  return line ? std::strtoul(line + 6, nullptr, 10) : 0;
}

[[gnu::destructor]] void WriteLogs() {
  if (log_path != nullptr) WriteNumber(log_path, allocations.load());
  if (peak_log_path != nullptr) WriteNumber(peak_log_path, PeakResidentKib());
}

bool Fails(std::size_t size) {
  const unsigned long nth = ++allocations;
  if (nth == fail_nth || (fail_from_size != 0 && size >= fail_from_size)) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Fails(size) ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return Fails(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  return Fails(size) ? nullptr : __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Fails(size) ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  void* const got = memalign(alignment, size);
  if (got == nullptr) return ENOMEM;
  *block = got;
  return 0;
}

}  // extern "C"
