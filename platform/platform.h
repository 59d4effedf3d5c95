#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace grayconv {

// An open file as the platform that issued it knows it.
using FileHandle = std::intptr_t;

enum class FileKind { Disk, Character, Pipe, Unknown };

struct OpenResult {
  int code = 0;  // 0 on success, else an error code from platform/error_codes.h
  FileHandle handle = -1;
};

struct ReadResult {
  int code = 0;           // 0 on success, else an error code
  std::size_t bytes = 0;  // 0 with code 0 means the data has ended
};

// The operating system's file, console and process services that the converter needs, and
// nothing more, so that tests can fail any call and another system can stand in.
// A failure of the system comes back as an error code; an operation throws only std::bad_alloc,
// when it runs out of memory.
class Platform {
 public:
  virtual ~Platform() = default;

  // The program's arguments, without its own name, as this system hands them over: from argv
  // where the system splits the command line itself, from the one command-line string where it
  // does not. May throw std::bad_alloc.
  virtual std::vector<std::string> Arguments(int argc, const char* const* argv) = 0;

  // Opens an existing file for reading; while it is open, other runs may read it but not write
  // it.
  virtual OpenResult OpenForReading(const std::string& path) = 0;

  // Creates a file, or truncates an existing one, and opens it for writing; while it is open,
  // other runs may neither read nor write it. Fails, leaving the file untouched, when the file is
  // open for reading here or in another run: that is how a run can never overwrite its own input.
  virtual OpenResult CreateForWriting(const std::string& path) = 0;

  // The kind of a file opened here.
  virtual FileKind KindOf(FileHandle file) = 0;

  // Reads up to into.size() bytes. A pipe whose writer has gone reads as the end of the data.
  virtual ReadResult Read(FileHandle file, std::span<char> into) = 0;

  // Writes all of bytes or fails with a code; 0 on success.
  virtual int Write(FileHandle file, std::span<const char> bytes) = 0;

  // Reserves room on the disk for the next `bytes` written to the file, where the file system
  // writes faster into room made beforehand: the next Write then fills exactly that room, so none
  // is ever left past the file's end once it returns. Nothing else about the file changes, its
  // size included. 0, or an error code where no room was made (kNotSupported where making it
  // does not pay, as on a file system that writes as fast without, or for a file that is no
  // regular file of one's own): a failure changes nothing, and the write goes on as without.
  virtual int Reserve(FileHandle file, std::size_t bytes) = 0;
  // Whether Reserve may make room for the file, decided once it is open: where it never does,
  // nothing need wait for the file's writes.
  virtual bool ReservesRoom(FileHandle file) = 0;

  // From HoldSignals to ReleaseSignals, the signals that would end the process wait to take
  // effect: in the calling thread, and in every thread it starts meanwhile for as long as that
  // thread runs. So a process whose other threads are started while the signals are held ends by
  // such a signal only where the calling thread has released them.
  virtual void HoldSignals() = 0;
  virtual void ReleaseSignals() = 0;

  // Closes the file; 0 on success. The handle is released even when closing reports a failure.
  virtual int Close(FileHandle file) = 0;

  // Writes to standard error as far as it can; there is nobody to tell when that fails.
  virtual void WriteStandardError(std::string_view text) = 0;

  // Copies as much as fits of the running executable's file name, without its folder, into
  // `into` and returns how many bytes it copied. Never throws, and allocates nothing unless the
  // path is too long for a fixed buffer; where that memory cannot be had, the name is taken from
  // as much of the path as it got.
  virtual std::size_t ExecutableName(std::span<char> into) = 0;

  // The offset of a code address from the executable's load address: the address a symbol
  // lookup on the executable file takes, the same in every run.
  virtual std::uintptr_t ImageOffset(const void* code_address) = 0;

  // How many processors this process may keep busy at once: those it may run on, fewer where a
  // CPU quota caps it; at least 1.
  virtual unsigned UsableProcessors() = 0;
};

}  // namespace grayconv
