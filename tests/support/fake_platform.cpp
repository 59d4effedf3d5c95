/*
 * Runs file operations against strings held in memory and records what was asked of them. A handle
 * is an index into a list of opened files that only grows, so a number is never reused, and the
 * entry keeps the path, position and open state. Operations that touch the shared records take one
 * mutex, while held signals are tracked per thread. Planned failures are matched against a running
 * count of each operation's calls.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/module_name.h"

namespace grayconv::testing {

// The count runs from the platform's creation, not from this call, and a second plan for the same
// operation replaces the first.
void FakePlatform::FailOn(Operation operation, int nth_call, int code) {
  const std::lock_guard lock(mutex_);
  failures_[operation] = {nth_call, code};
}

int FakePlatform::OpenHandles() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

int FakePlatform::NextCallFails(Operation operation) {
  // Calls count across all handles, and a plan fires once: with nth_call 3 and code 5, calls 1 and
  // 2 give 0, call 3 gives 5 and call 4 gives 0 again.
  const int call = ++calls_[operation];
  const auto failure = failures_.find(operation);
  return failure != failures_.end() && failure->second.nth_call == call ? failure->second.code : 0;
}

// Callers hold the mutex, and the reference lasts only until the next open, which may move the
// vector's elements.
FakePlatform::Handle& FakePlatform::Open(FileHandle file) {
  Handle& handle = handles_.at(static_cast<std::size_t>(file));
  if (!handle.open) throw std::logic_error("use of a closed handle");
  return handle;
}

std::vector<std::string> FakePlatform::Arguments(int argc, const char* const* argv) {
  // With argc 0 both ends are argv, giving an empty list; otherwise the program name is dropped.
  return {argv + std::min(argc, 1), argv + argc};
}

OpenResult FakePlatform::OpenForReading(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (!files.contains(path)) return {error_code::kFileNotFound, -1};
  handles_.push_back({path, true});
  return {0, static_cast<FileHandle>(handles_.size() - 1)};
}

OpenResult FakePlatform::CreateForWriting(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // An open handle of either kind blocks creation, so a file being read is not emptied under its
  // reader.
  for (const Handle& handle : handles_) {
    if (handle.open && handle.path == path) return {error_code::kSharingViolation, -1};
  }
  files[path].clear();
  handles_.push_back({path, false});
  return {0, static_cast<FileHandle>(handles_.size() - 1)};
}

FileKind FakePlatform::KindOf(FileHandle file) {
  const std::lock_guard lock(mutex_);
  const auto kind = kinds.find(Open(file).path);
  return kind == kinds.end() ? FileKind::Disk : kind->second;
}

ReadResult FakePlatform::Read(FileHandle file, std::span<char> into) {
  // Runs before the lock is taken, so a hook that waits does not stall other threads' operations.
  if (on_read) on_read();
  const std::lock_guard lock(mutex_);
  Handle& handle = Open(file);
  reads.push_back({handle.position, into});
  if (const int code = NextCallFails(Operation::Read)) return {code, 0};
  const std::string& data = files.at(handle.path);
  std::size_t limit = max_read;
  if (!read_sizes.empty()) {
    // Sizes {3, 0} allow 3, 1, 3, 1 bytes: a zero is raised to one because an empty read would
    // look like the end of the file.
    limit = std::max<std::size_t>(1, read_sizes[reads_done_++ % read_sizes.size()]);
  }
  const std::size_t count =
      std::min({into.size(), limit, data.size() - std::min(handle.position, data.size())});
  std::memcpy(into.data(), data.data() + handle.position, count);
  handle.position += count;
  return {0, count};
}

int FakePlatform::Write(FileHandle file, std::span<const char> bytes) {
  if (on_write) on_write();
  const std::lock_guard lock(mutex_);
  Handle& handle = Open(file);
  if (holds_signals_) ++writes_with_signals_held;
  if (handle.reserved != 0) {
    ++(handle.reserved == bytes.size() && holds_signals_ ? reserved_writes : misplaced_writes);
    // Room serves one write only, and is used up even when that write then fails.
    handle.reserved = 0;
  }
  if (const int code = NextCallFails(Operation::Write)) return code;
  files.at(handle.path).append(bytes.data(), bytes.size());
  write_sizes.push_back(bytes.size());
  return 0;
}

int FakePlatform::Close(FileHandle file) {
  const std::lock_guard lock(mutex_);
  Handle& handle = Open(file);
  // Marked closed before the planned failure is looked up, so a failing close still releases the
  // handle.
  handle.open = false;
  return NextCallFails(Operation::Close);
}

int FakePlatform::Reserve(FileHandle file, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  Handle& handle = Open(file);
  // Refusals here return before the count, so they don't advance a planned Reserve failure.
  if (handle.reading || !reserves) return error_code::kNotSupported;
  if (const int code = NextCallFails(Operation::Reserve)) return code;
  handle.reserved = bytes;
  reservations.push_back(bytes);
  return 0;
}

bool FakePlatform::ReservesRoom(FileHandle file) {
  const std::lock_guard lock(mutex_);
  return reserves && !Open(file).reading;
}

// One flag per thread, shared by all instances and not nested: a single release ends any number of
// holds.
thread_local bool FakePlatform::holds_signals_ = false;

void FakePlatform::HoldSignals() { holds_signals_ = true; }
void FakePlatform::ReleaseSignals() { holds_signals_ = false; }

void FakePlatform::WriteStandardError(std::string_view text) {
  const std::lock_guard lock(mutex_);
  standard_error.append(text);
}

std::size_t FakePlatform::ExecutableName(std::span<char> into) {
  // The path given as Windows gives a module's: cut where the buffer ends, the size returned.
  const auto module_path_into = [this](char* buffer, std::size_t size) {
    const std::size_t length = module_path.copy(buffer, size);
    // An eight-byte path in a buffer of nine gets its terminator; in a buffer of eight it fills it
    // and gets none.
    if (length < size) buffer[length] = '\0';
    return length;
  };
  return CopyModuleName(into, module_path_into, module_lead_bytes);
}

// Locations are reported as given, so a test can tell the raising code was found at all.
std::uintptr_t FakePlatform::ImageOffset(const void* code_address) {
  return reinterpret_cast<std::uintptr_t>(code_address);
}

unsigned FakePlatform::UsableProcessors() { return usable_processors; }

}  // namespace grayconv::testing
