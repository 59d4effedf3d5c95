// How many processors this process may keep busy: the CPUs its affinity mask allows, capped by a
// cgroup v2 CPU quota where one is set, as containers and systemd units set them.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/posix/posix_platform.h"

namespace grayconv {
namespace {

// A small text file read whole, such as those under /proc and /sys; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  int fd;
  while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return text;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > 65536) break;  // not the small file it should be
  }
  close(fd);
  return text;
}

unsigned AffinityCount() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  // More CPUs than the set holds, or no way to ask: every one the machine has.
  return std::thread::hardware_concurrency();
}

// The processors a "QUOTA PERIOD" line of cpu.max allows, rounded up; 0 for "max" or no quota.
unsigned QuotaProcessors(std::string_view cpu_max) {
  unsigned long long quota = 0;
  unsigned long long period = 0;
  const char* const end = cpu_max.data() + cpu_max.size();
  const auto [after_quota, quota_error] = std::from_chars(cpu_max.data(), end, quota);
  if (quota_error != std::errc() || after_quota == end || *after_quota != ' ') return 0;
  const auto [after_period, period_error] = std::from_chars(after_quota + 1, end, period);
  if (period_error != std::errc() || period == 0 || quota == 0) return 0;
  const unsigned long long processors = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

// The tightest quota on this process's cgroup and every cgroup above it; 0 where none is set.
unsigned CgroupQuotaProcessors() {
  // A cgroup v2 process has the one line "0::/its/path".
  const std::string membership = ReadSmallFile("/proc/self/cgroup");
  const std::size_t at = membership.find("0::/");
  if (at == std::string::npos || (at != 0 && membership[at - 1] != '\n')) return 0;
  std::string group = membership.substr(at + 3, membership.find('\n', at) - (at + 3));
  unsigned tightest = 0;
  for (;;) {
    if (const unsigned quota =
            QuotaProcessors(ReadSmallFile("/sys/fs/cgroup" + group + "/cpu.max"));
        quota != 0) {
      tightest = tightest == 0 ? quota : std::min(tightest, quota);
    }
    if (group == "/" || group.empty()) return tightest;
    group.erase(std::max<std::size_t>(group.rfind('/'), 1));
  }
}

}  // namespace

unsigned PosixPlatform::UsableProcessors() {
  unsigned processors = AffinityCount();
  try {
    if (const unsigned quota = CgroupQuotaProcessors(); quota != 0) {
      processors = std::min(processors, quota);
    }
  } catch (const std::bad_alloc&) {
    // Without memory to look, the affinity alone decides.
  }
  return std::max(processors, 1u);
}

}  // namespace grayconv
