#pragma once

#include "platform/platform.h"

namespace grayconv {

// The platform layer on Win32, calling the system's own file, console and process services.
// Sharing modes keep the input from being written while it is read, so the output can never be
// the input, whatever path names it.
class Win32Platform final : public Platform {
 public:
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
};

}  // namespace grayconv
