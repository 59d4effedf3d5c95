#include "platform/posix/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <memory>

#include "platform/error_codes.h"
#include "platform/posix/errno_codes.h"
#include "platform/system_platform.h"

namespace grayconv {
namespace {

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto Retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return Retrying([&] { return ::open(path, flags, mode); });
}

int StatusOf(int fd, struct stat& status) {
  return Retrying([&] { return ::fstat(fd, &status); });
}

// After a read or write failed: 0 when the descriptor was only busy, as one that another process
// made non-blocking is, and is ready again for the call to be made again; else the error code.
// A busy pipe is waited for, never reported.
int CodeUnlessOnlyBusy(int fd, short event) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrorCodeFromErrno(errno);
  pollfd wanted = {fd, event, 0};
  if (Retrying([&] { return ::poll(&wanted, 1, -1); }) < 0) return ErrorCodeFromErrno(errno);
  return error_code::kNone;
}

// Takes an advisory lock without waiting. A file system that cannot lock at all is no reason to
// refuse the run; only a lock held by someone else is.
int LockWithoutWaiting(int fd, int operation) {
  if (Retrying([&] { return ::flock(fd, operation | LOCK_NB); }) == 0) return error_code::kNone;
  if (errno == EWOULDBLOCK) return error_code::kSharingViolation;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return error_code::kNone;
  return ErrorCodeFromErrno(errno);
}

FileKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return FileKind::Disk;
  if (S_ISCHR(mode)) return FileKind::Character;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::Pipe;
  return FileKind::Unknown;
}

OpenResult Refuse(int fd, int code) {
  ::close(fd);
  return {code, -1};
}

// Opens the output for writing without truncating it. Creating it exclusively first tells
// whether this run made the file, and so may have to remove it again should a later step fail.
int OpenOutput(const char* path, bool& created) {
  int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  created = fd >= 0;
  // Existing, or a symbolic link, which an exclusive create never follows.
  if (fd < 0 && errno == EEXIST)
    fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  return fd;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes the output that this run created, after a later step failed, unless another run may be
// using it: from the exclusive create on, another run can open the file, lock it and write it.
// So the lock is taken first, unless it is held already. Refused because another run holds it,
// the file is that run's now and stays; failed for any other reason, it keeps no run out and does
// not stop the removal. A file that is no longer empty stays too: this run has written nothing
// to it, so another run has written its output there. And the path is removed only while it
// still names the very file held here, not one made there since. Another grayconv removes only
// a file that it made itself, and only while the path names that file, so between the look and
// the removal only a process that is no grayconv could change what the path names.
void RemoveCreated(const char* path, int fd, bool locked) {
  if (!locked && LockWithoutWaiting(fd, LOCK_EX) == error_code::kSharingViolation) return;
  struct stat held;
  struct stat named;
  if (StatusOf(fd, held) != 0 || held.st_size != 0) return;
  if (Retrying([&] { return ::lstat(path, &named); }) != 0 || !SameFile(held, named)) return;
  ::unlink(path);
}

// How often a run opens its output again when the file it locked turned out to be one that the
// path no longer names.
constexpr int kOpenAttempts = 8;

// The standard output or error descriptor, open for writing, whose regular file is this one; -1
// when there is none. The shell has already chosen how that file is written (">" or ">>") and
// written to it, so the output goes through that descriptor's open file, not a fresh one.
int StandardStreamOnFile(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return -1;
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status;
    if (StatusOf(stream, status) != 0) continue;
    if (!SameFile(status, file)) continue;
    const int flags = Retrying([&] { return ::fcntl(stream, F_GETFL); });
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return stream;
  }
  return -1;
}

// What a step of opening the output leads to: the next step, the path opened anew, or the file
// refused with a code, removed where this attempt made it (kRefuse) or left as it is (kLeave).
struct Step {
  enum Next { kGoOn, kOpenAgain, kRefuse, kLeave } next = kGoOn;
  int code = error_code::kNone;
};

// One attempt at opening the output for writing, step by step, and what a refused file needs
// undone.
class OutputAttempt {
 public:
  explicit OutputAttempt(const char* path) noexcept : path_(path) {}

  int fd() const noexcept { return fd_; }
  FileKind Kind() const noexcept { return KindFromMode(status_.st_mode); }
  bool IsRegularFile() const noexcept { return S_ISREG(status_.st_mode); }
  bool SharesStandardStream() const noexcept { return stream_ >= 0; }

  // Opens the output without truncating it; false, with errno set, where it cannot be.
  bool Open() {
    fd_ = OpenOutput(path_, created_);
    return fd_ >= 0;
  }

  // The steps after opening, in order, up to the first that does not go on. `is_input` tells
  // whether a file is one this process reads.
  template <typename IsInput>
  Step Prepare(IsInput is_input) {
    if (StatusOf(fd_, status_) != 0) return Refused(error_code::kUnknownFileKind);
    if (is_input(status_)) return Refused(error_code::kSharingViolation);
    if (Kind() == FileKind::Unknown) return Refused(error_code::kUnknownFileKind);
    if (const Step step = ShareStandardStream(); step.next != Step::kGoOn) return step;
    // Devices and pipes are neither locked nor truncated: two runs may well share /dev/null.
    if (!S_ISREG(status_.st_mode)) return {};
    if (const Step step = Lock(); step.next != Step::kGoOn) return step;
    // The shell's standard stream stays as the shell opened it, at its offset.
    if (SharesStandardStream()) return {};
    if (const Step step = CheckStillNamed(); step.next != Step::kGoOn) return step;
    return EmptyUnlessNew();
  }

  // Gives the file up after a step that did not go on: refused, removed where this attempt made
  // it and no other run can be using it; or closed, to open the path again.
  OpenResult GiveUp(const Step& step) {
    if (step.next == Step::kRefuse && created_) RemoveCreated(path_, fd_, locked_);
    return Refuse(fd_, step.code);
  }

 private:
  static Step Refused(int code) noexcept { return {Step::kRefuse, code}; }

  // Writes through the standard stream's open file where that is the output's (see
  // StandardStreamOnFile).
  Step ShareStandardStream() {
    stream_ = StandardStreamOnFile(status_);
    if (stream_ < 0) return {};
    const int shared = Retrying([&] { return ::fcntl(stream_, F_DUPFD_CLOEXEC, 0); });
    if (shared < 0) return Refused(ErrorCodeFromErrno(errno));
    ::close(fd_);
    fd_ = shared;
    return {};
  }

  Step Lock() {
    if (const int code = LockWithoutWaiting(fd_, LOCK_EX); code != 0) {
      // Another run holds the lock, so it has opened the file, even one made here, to write
      // it: the file is that run's and stays as it is.
      return {code == error_code::kSharingViolation ? Step::kLeave : Step::kRefuse, code};
    }
    locked_ = true;
    return {};
  }

  // Before the lock, the run that made the file may have removed it again: the file held here is
  // then no longer the output, and the path is opened anew.
  Step CheckStillNamed() {
    if (Retrying([&] { return ::stat(path_, &named_); }) != 0) {
      if (errno != ENOENT) return Refused(ErrorCodeFromErrno(errno));
      return {Step::kOpenAgain};
    }
    if (!SameFile(named_, status_)) return {Step::kOpenAgain};
    return {};
  }

  // Emptied even when made here: another run may have written it before the lock. A file made
  // here and still empty under the lock is left as it is: truncating makes ext4 write the file
  // out when it is closed, lest a crash leave it empty, which a new file does not need. One that
  // was there before is truncated even when empty, which stamps its times.
  Step EmptyUnlessNew() {
    if ((!created_ || named_.st_size != 0) && Retrying([&] { return ::ftruncate(fd_, 0); }) != 0) {
      return Refused(ErrorCodeFromErrno(errno));
    }
    return {};
  }

  const char* const path_;
  int fd_ = -1;
  bool created_ = false;  // by this attempt
  bool locked_ = false;
  int stream_ = -1;  // the standard stream written through, or -1
  struct stat status_ = {};
  struct stat named_ = {};  // what the path names once the lock is held
};

// Whether reserving room before each write makes writing the output faster: on ext4, where a
// write into reserved room skips the delayed allocation of every new block; not on tmpfs, where
// reserving only adds work (doc/performance.md has the figures). Only a regular file of the
// run's own, written from its start, is reserved for: the room is always the next write's.
bool ReservingPays(int fd) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  struct statfs system;
  return Retrying([&] { return ::fstatfs(fd, &system); }) == 0 && system.f_type == EXT4_SUPER_MAGIC;
#else
  static_cast<void>(fd);
  return false;
#endif
}

// The file-size limit, past which no write goes and so no room is reserved.
off_t SizeLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<off_t>::max())) {
    return std::numeric_limits<off_t>::max();
  }
  return static_cast<off_t>(limit.rlim_cur);
}

// The signals held while room reserved past the file's end waits for its write: all of them,
// those a fault raises included when another process sends them. A fault of the thread's own is
// still delivered while held (the system forces it), and abort() releases its own signal.
sigset_t EndingSignals() {
  sigset_t signals;
  sigfillset(&signals);
  return signals;
}

// The calling thread's signal mask before it held the ending signals.
thread_local sigset_t mask_before_hold;

}  // namespace

PosixPlatform::PosixPlatform() {
  // A reader that goes away, or a file-size limit, must show up as a failed write with a
  // report, not as a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef M_ARENA_MAX
  // One heap for every thread: a thread's first allocation would otherwise reserve an arena of
  // its own, tens of megabytes of address space that count against a ulimit -v, for the one
  // large allocation a run on more threads makes there, a line too long for a chunk. Beside that
  // line and a failure, the threads allocate nothing while they run: they never wait for each
  // other's allocations.
  mallopt(M_ARENA_MAX, 1);
#endif
}

std::vector<std::string> PosixPlatform::Arguments(int argc, const char* const* argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

OpenResult PosixPlatform::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {ErrorCodeFromErrno(errno), -1};
  struct stat status;
  if (StatusOf(fd, status) != 0) return Refuse(fd, ErrorCodeFromErrno(errno));
  // Reading a directory as a list of numbers makes no sense; refuse it as access denied, the way
  // a system that cannot open directories as files answers.
  if (S_ISDIR(status.st_mode)) return Refuse(fd, error_code::kAccessDenied);
  if (S_ISREG(status.st_mode)) {
    if (const int code = LockWithoutWaiting(fd, LOCK_SH); code != 0) return Refuse(fd, code);
  }
  open_inputs_.push_back({fd, status.st_dev, status.st_ino, KindFromMode(status.st_mode)});
  return {error_code::kNone, fd};
}

OpenResult PosixPlatform::CreateForWriting(const std::string& path) {
  // No O_TRUNC: the file may turn out to be one that must not be touched, and only once that is
  // ruled out, with the lock held, is it truncated.
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    OutputAttempt output(path.c_str());
    if (!output.Open()) return {ErrorCodeFromErrno(errno), -1};
    const Step step = output.Prepare(
        [this](const struct stat& file) { return IsOpenForReading(file.st_dev, file.st_ino); });
    if (step.next == Step::kOpenAgain) {
      ::close(output.fd());
      continue;
    }
    if (step.next != Step::kGoOn) return output.GiveUp(step);
    // The file is empty or new, and this run writes it from its start.
    const bool reserves =
        output.IsRegularFile() && !output.SharesStandardStream() && ReservingPays(output.fd());
    outputs_.push_back({output.fd(), output.Kind(), output.SharesStandardStream(), reserves, 0,
                        reserves ? SizeLimit() : 0});
    return {error_code::kNone, output.fd()};
  }
  // The path kept naming another file than the one locked: as if another run held it.
  return {error_code::kSharingViolation, -1};
}

bool PosixPlatform::IsOpenForReading(dev_t device, ino_t inode) const {
  return std::any_of(open_inputs_.begin(), open_inputs_.end(), [&](const OpenInput& input) {
    return input.device == device && input.inode == inode;
  });
}

FileKind PosixPlatform::KindOf(FileHandle file) {
  // Every file opened here was looked at when it was opened; asking again could only fail.
  for (const OpenInput& input : open_inputs_) {
    if (input.fd == file) return input.kind;
  }
  for (const Output& output : outputs_) {
    if (output.fd == file) return output.kind;
  }
  return FileKind::Unknown;
}

ReadResult PosixPlatform::Read(FileHandle file, std::span<char> into) {
  const int fd = static_cast<int>(file);
  for (;;) {
    const ssize_t got = Retrying([&] { return ::read(fd, into.data(), into.size()); });
    if (got >= 0) return {error_code::kNone, static_cast<std::size_t>(got)};
    if (const int code = CodeUnlessOnlyBusy(fd, POLLIN); code != 0) return {code, 0};
  }
}

PosixPlatform::Output* PosixPlatform::OutputOf(FileHandle file) noexcept {
  const auto output = std::find_if(outputs_.begin(), outputs_.end(),
                                   [file](const Output& output) { return output.fd == file; });
  return output == outputs_.end() ? nullptr : &*output;
}

int PosixPlatform::Write(FileHandle file, std::span<const char> bytes) {
  const int fd = static_cast<int>(file);
  Output* const output = OutputOf(file);
  const bool counts = output != nullptr && output->reserves;
  while (!bytes.empty()) {
    const ssize_t put = Retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (put < 0) {
      if (const int code = CodeUnlessOnlyBusy(fd, POLLOUT); code != 0) {
        return GiveBackRoom(output, code);
      }
      continue;
    }
    // A write that makes no progress has nowhere left to put the bytes.
    if (put == 0) return GiveBackRoom(output, error_code::kDiskFull);
    if (counts) output->position += put;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  if (counts) output->reserved_end = 0;
  return error_code::kNone;
}

// After a write that failed with room reserved for it: the room past the file's end is given
// back by setting the file's size to what it is, which frees every block past it and keeps
// every byte, another process's appended ones included. Only where the room reaches past the
// end: an append made between the look and the truncation, which only a process that ignores the
// output's lock could make, and only in that moment after a failed write, would be cut. Returns
// the write's code.
int PosixPlatform::GiveBackRoom(Output* output, int code) {
  if (output == nullptr || output->reserved_end <= output->position) return code;
  const off_t reserved_end = output->reserved_end;
  output->reserved_end = 0;
  struct stat status;
  if (StatusOf(output->fd, status) == 0 && status.st_size < reserved_end) {
    Retrying([&] { return ::ftruncate(output->fd, status.st_size); });
  }
  return code;
}

// The room is the bytes from where the next write goes, so that write fills it: nothing is ever
// left to cut back, and no byte that another process appended meanwhile is touched. Room past
// the file-size limit, which no write could fill, is never made.
bool PosixPlatform::ReservesRoom(FileHandle file) {
  const Output* const output = OutputOf(file);
  return output != nullptr && output->reserves;
}

int PosixPlatform::Reserve(FileHandle file, std::size_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  Output* const output = OutputOf(file);
  if (output == nullptr || !output->reserves) return error_code::kNotSupported;
  const off_t room = std::min<off_t>(static_cast<off_t>(bytes),
                                     std::max<off_t>(output->size_limit - output->position, 0));
  if (room == 0) return error_code::kNotSupported;
  if (Retrying([&] {
        return ::fallocate(output->fd, FALLOC_FL_KEEP_SIZE, output->position, room);
      }) != 0) {
    // A failure may have made part of the room; the write fills that part first.
    output->reserved_end = output->position + room;
    return ErrorCodeFromErrno(errno);
  }
  output->reserved_end = output->position + room;
  return error_code::kNone;
#else
  static_cast<void>(file);
  static_cast<void>(bytes);
  return error_code::kNotSupported;
#endif
}

void PosixPlatform::HoldSignals() {
  static const sigset_t ending = EndingSignals();
  ::pthread_sigmask(SIG_BLOCK, &ending, &mask_before_hold);
}

void PosixPlatform::ReleaseSignals() { ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr); }

int PosixPlatform::Close(FileHandle file) {
  const int fd = static_cast<int>(file);
  std::erase_if(open_inputs_, [fd](const OpenInput& input) { return input.fd == fd; });
  const auto output = std::find_if(outputs_.begin(), outputs_.end(),
                                   [fd](const Output& output) { return output.fd == fd; });
  if (output != outputs_.end()) {
    // The shell keeps the standard stream's open file, and with it any lock on it, after this
    // process ends: give the lock back so that a later run can write the file.
    if (output->shares_standard_stream) ::flock(fd, LOCK_UN);
    outputs_.erase(output);
  }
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

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace grayconv
