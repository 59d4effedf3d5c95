#include "platform/posix/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/error_codes.h"
#include "platform/posix/errno_codes.h"
#include "platform/system_platform.h"

namespace grayconv {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes an advisory lock without waiting. A file system that cannot lock at all is no reason to
// refuse the run; only a lock held by someone else is.
int LockWithoutWaiting(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return error_code::kNone;
  if (errno == EWOULDBLOCK) return error_code::kSharingViolation;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return error_code::kNone;
  return ErrorCodeFromErrno(errno);
}

OpenResult Refuse(int fd, int code) {
  ::close(fd);
  return {code, -1};
}

}  // namespace

PosixPlatform::PosixPlatform() {
  // A reader that goes away must show up as a failed write with a report, not as a silent
  // death by signal.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> PosixPlatform::Arguments(int argc, const char* const* argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

OpenResult PosixPlatform::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {ErrorCodeFromErrno(errno), -1};
  struct stat status;
  if (::fstat(fd, &status) != 0) return Refuse(fd, ErrorCodeFromErrno(errno));
  // Reading a directory as a list of numbers makes no sense; refuse it as access denied, the way
  // a system that cannot open directories as files answers.
  if (S_ISDIR(status.st_mode)) return Refuse(fd, error_code::kAccessDenied);
  if (S_ISREG(status.st_mode)) {
    if (const int code = LockWithoutWaiting(fd, LOCK_SH); code != 0) return Refuse(fd, code);
  }
  open_inputs_.push_back({fd, status.st_dev, status.st_ino});
  return {error_code::kNone, fd};
}

OpenResult PosixPlatform::CreateForWriting(const std::string& path) {
  // No O_TRUNC: the file may turn out to be one that must not be touched, and only once that is
  // ruled out is it truncated.
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return {ErrorCodeFromErrno(errno), -1};
  struct stat status;
  if (::fstat(fd, &status) != 0) return Refuse(fd, error_code::kUnknownFileKind);
  if (IsOpenForReading(status.st_dev, status.st_ino)) {
    return Refuse(fd, error_code::kSharingViolation);
  }
  // Devices and pipes are neither locked nor truncated: two runs may well share /dev/null.
  if (S_ISREG(status.st_mode)) {
    if (const int code = LockWithoutWaiting(fd, LOCK_EX); code != 0) return Refuse(fd, code);
    int result;
    do {
      result = ::ftruncate(fd, 0);
    } while (result < 0 && errno == EINTR);
    if (result != 0) return Refuse(fd, ErrorCodeFromErrno(errno));
  }
  return {error_code::kNone, fd};
}

bool PosixPlatform::IsOpenForReading(dev_t device, ino_t inode) const {
  return std::any_of(open_inputs_.begin(), open_inputs_.end(), [&](const OpenInput& input) {
    return input.device == device && input.inode == inode;
  });
}

FileKind PosixPlatform::KindOf(FileHandle file) {
  struct stat status;
  if (::fstat(static_cast<int>(file), &status) != 0) return FileKind::Unknown;
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return FileKind::Disk;
  if (S_ISCHR(status.st_mode)) return FileKind::Character;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FileKind::Pipe;
  return FileKind::Unknown;
}

ReadResult PosixPlatform::Read(FileHandle file, std::span<char> into) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(file), into.data(), into.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {ErrorCodeFromErrno(errno), 0};
  return {error_code::kNone, static_cast<std::size_t>(got)};
}

int PosixPlatform::Write(FileHandle file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(static_cast<int>(file), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return ErrorCodeFromErrno(errno);
    }
    // A write that makes no progress has nowhere left to put the bytes.
    if (put == 0) return error_code::kDiskFull;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return error_code::kNone;
}

int PosixPlatform::Close(FileHandle file) {
  const int fd = static_cast<int>(file);
  std::erase_if(open_inputs_, [fd](const OpenInput& input) { return input.fd == fd; });
  // Never retry close: the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return ErrorCodeFromErrno(errno);
  return error_code::kNone;
}

void PosixPlatform::WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::size_t PosixPlatform::ExecutableName(std::span<char> into) {
  // The running executable itself, not whatever name it was started by.
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  std::string_view name = program_invocation_short_name;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    name = std::string_view(path, static_cast<std::size_t>(length));
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
  }
  return name.copy(into.data(), into.size());
}

std::uintptr_t PosixPlatform::ImageOffset(const void* code_address) {
  // The first object listed is the executable; its load bias turns a run's address back into
  // the address in the file, whatever address space randomisation chose.
  std::uintptr_t bias = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &bias);
  return reinterpret_cast<std::uintptr_t>(code_address) - bias;
}

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace grayconv
