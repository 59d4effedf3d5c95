#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/multibyte_text.h"
#include "platform/platform.h"

namespace grayconv::testing {

// An in-memory platform: files are strings by path, and any read, write or close can be made
// to fail at a chosen call. Its operations may be called from several threads at once; its
// fields are for a test to set before a run and to look at after it.
class FakePlatform final : public Platform {
 public:
  enum class Operation { Read, Write, Close, Reserve };

  std::map<std::string, std::string> files;
  std::map<std::string, FileKind> kinds;  // Disk where not named
  std::size_t max_read = std::numeric_limits<std::size_t>::max();
  // When not empty, the nth read brings at most read_sizes[n % size] bytes (at least one).
  std::vector<std::size_t> read_sizes;
  std::string standard_error;
  std::vector<std::size_t> write_sizes;  // the size of every successful write, in order
  // Whether Reserve makes room, and the size of every room it made, in order: each must be the
  // next write's, written while the signals are held.
  bool reserves = true;
  std::vector<std::size_t> reservations;
  // Writes that filled room made for them with the signals held, and any that wrote while room
  // was reserved for another size, or without the signals held.
  std::size_t reserved_writes = 0;
  std::size_t misplaced_writes = 0;
  std::size_t writes_with_signals_held = 0;
  // Every read, in order: where in the file it started, where it was to put the bytes and how
  // many it could take.
  struct ReadCall {
    std::size_t position;
    std::span<const char> destination;
  };
  std::vector<ReadCall> reads;
  unsigned usable_processors = 2;
  // The running executable's path as the system gives it, and the rule of its code page's
  // two-byte characters (none: one byte is one character).
  std::string module_path = "grayconv";
  LeadByteRule module_lead_bytes = nullptr;
  // Called at the start of every read, before the read is recorded and outside the platform's
  // lock, for tests that act, or wait, while a run is on.
  std::function<void()> on_read;
  // The same for every write.
  std::function<void()> on_write;

  // Makes the nth call (counting from 1) of the operation fail with the code.
  void FailOn(Operation operation, int nth_call, int code);
  int OpenHandles() const;

  std::vector<std::string> Arguments(int argc, const char* const* argv) override;
  OpenResult OpenForReading(const std::string& path) override;
  OpenResult CreateForWriting(const std::string& path) override;
  FileKind KindOf(FileHandle file) override;
  ReadResult Read(FileHandle file, std::span<char> into) override;
  int Write(FileHandle file, std::span<const char> bytes) override;
  int Close(FileHandle file) override;
  int Reserve(FileHandle file, std::size_t bytes) override;
  bool ReservesRoom(FileHandle file) override;
  void HoldSignals() override;
  void ReleaseSignals() override;
  void WriteStandardError(std::string_view text) override;
  std::size_t ExecutableName(std::span<char> into) override;
  std::uintptr_t ImageOffset(const void* code_address) override;
  unsigned UsableProcessors() override;

 private:
  struct Handle {
    std::string path;
    bool reading;
    std::size_t position = 0;
    bool open = true;
    std::size_t reserved = 0;  // room made for the next write
  };
  struct Failure {
    int nth_call;
    int code;
  };
  // Counts the call and returns the code it must fail with, or 0.
  int NextCallFails(Operation operation);
  Handle& Open(FileHandle file);

  mutable std::recursive_mutex mutex_;
  std::vector<Handle> handles_;
  std::size_t reads_done_ = 0;
  std::map<Operation, int> calls_;
  std::map<Operation, Failure> failures_;
  // Threads holding the signals, and whether the calling one does.
  static thread_local bool holds_signals_;
};

}  // namespace grayconv::testing
