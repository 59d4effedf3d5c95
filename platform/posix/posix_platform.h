#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/platform.h"

namespace grayconv {

// The platform layer on POSIX systems.
//
// Sharing is emulated: every input is remembered by device and inode, and a regular file holds
// a shared advisory lock while it is read and an exclusive one while it is written. So the output
// can never be the very file this process reads, whatever path names it, and cooperating
// processes cannot write a regular file that another one reads or writes. An output is emptied
// only once its lock is held, so that nothing of another run's output stays at its end; one that
// this process created is removed again after a later step failed only where no other run can be
// using it.
//
// An output that is the regular file already open as standard output or error is written
// through that open file, at its offset and without truncating it: "/dev/stdout" means the
// standard output the shell set up, with ">" or ">>" as the user chose.
class PosixPlatform final : public Platform {
 public:
  PosixPlatform();

  std::vector<std::string> Arguments(int argc, const char* const* argv) override;
  OpenResult OpenForReading(const std::string& path) override;
  OpenResult CreateForWriting(const std::string& path) override;
  FileKind KindOf(FileHandle file) override;
  ReadResult Read(FileHandle file, std::span<char> into) override;
  int Write(FileHandle file, std::span<const char> bytes) override;
  int Reserve(FileHandle file, std::size_t bytes) override;
  bool ReservesRoom(FileHandle file) override;
  void HoldSignals() override;
  void ReleaseSignals() override;
  int Close(FileHandle file) override;
  void WriteStandardError(std::string_view text) override;
  std::size_t ExecutableName(std::span<char> into) override;
  std::uintptr_t ImageOffset(const void* code_address) override;
  unsigned UsableProcessors() override;

 private:
  struct OpenInput {
    int fd;
    dev_t device;
    ino_t inode;
    FileKind kind;
  };
  struct Output {
    int fd;
    FileKind kind;
    bool shares_standard_stream;  // a duplicate of standard output or error
    bool reserves;                // whether Reserve makes room (see ReservingPays)
    off_t position;               // where the next write goes, where it reserves
    off_t size_limit;             // the file-size limit, where it reserves
    off_t reserved_end = 0;       // the end of the room the next write is to fill
  };
  Output* OutputOf(FileHandle file) noexcept;
  int GiveBackRoom(Output* output, int code);
  bool IsOpenForReading(dev_t device, ino_t inode) const;

  std::vector<OpenInput> open_inputs_;
  std::vector<Output> outputs_;
};

}  // namespace grayconv
