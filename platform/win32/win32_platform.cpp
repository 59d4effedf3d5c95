#include "platform/win32/win32_platform.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#include "platform/command_line.h"
#include "platform/error_codes.h"
#include "platform/module_name.h"
#include "platform/system_platform.h"

namespace grayconv {
namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

// A full disk has more than one code here; the report knows it by one.
int ErrorCode(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return error_code::kDiskFull;
  return static_cast<int>(error);
}

OpenResult Open(const std::string& path, DWORD access, DWORD disposition) {
  const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {ErrorCode(GetLastError()), -1};
  return {error_code::kNone, FromHandle(handle)};
}

}  // namespace

std::vector<std::string> Win32Platform::Arguments(int, const char* const*) {
  // The system hands over one string; the C runtime's own split follows other rules.
  return SplitCommandLine(GetCommandLineA(), IsLeadByte);
}

OpenResult Win32Platform::OpenForReading(const std::string& path) {
  return Open(path, GENERIC_READ, OPEN_EXISTING);
}

OpenResult Win32Platform::CreateForWriting(const std::string& path) {
  // The input is open with only reading shared, so asking to write it fails with a sharing
  // violation before anything is truncated.
  return Open(path, GENERIC_WRITE, CREATE_ALWAYS);
}

FileKind Win32Platform::KindOf(FileHandle file) {
  switch (GetFileType(ToHandle(file))) {
    case FILE_TYPE_DISK:
      return FileKind::Disk;
    case FILE_TYPE_CHAR:
      return FileKind::Character;
    case FILE_TYPE_PIPE:
      return FileKind::Pipe;
    default:
      return FileKind::Unknown;
  }
}

ReadResult Win32Platform::Read(FileHandle file, std::span<char> into) {
  DWORD got = 0;
  const auto wanted =
      static_cast<DWORD>(std::min<std::size_t>(into.size(), std::numeric_limits<DWORD>::max()));
  if (!ReadFile(ToHandle(file), into.data(), wanted, &got, nullptr)) {
    const DWORD error = GetLastError();
    // The writer of a pipe has gone: that is where the data ends.
    if (error == ERROR_BROKEN_PIPE) return {error_code::kNone, 0};
    return {ErrorCode(error), 0};
  }
  return {error_code::kNone, got};
}

int Win32Platform::Write(FileHandle file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    if (!WriteFile(ToHandle(file), bytes.data(), wanted, &put, nullptr)) {
      return ErrorCode(GetLastError());
    }
    // A write that makes no progress has nowhere left to put the bytes.
    if (put == 0) return error_code::kDiskFull;
    bytes = bytes.subspan(put);
  }
  return error_code::kNone;
}

// Neither reserving nor holding signals has been measured to pay here, so neither is done.
int Win32Platform::Reserve(FileHandle, std::size_t) { return error_code::kNotSupported; }
bool Win32Platform::ReservesRoom(FileHandle) { return false; }
void Win32Platform::HoldSignals() {}
void Win32Platform::ReleaseSignals() {}

int Win32Platform::Close(FileHandle file) {
  if (!CloseHandle(ToHandle(file))) return ErrorCode(GetLastError());
  return error_code::kNone;
}

void Win32Platform::WriteStandardError(std::string_view text) {
  const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
  if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE) return;
  // Where the console's code page is not the system's, the text is converted for it, a piece
  // at a time through a buffer of its own: the text may not be changed in place.
  const bool convert = GetOEMCP() != GetACP();
  char piece[1024];
  while (!text.empty()) {
    const std::size_t length = std::min(text.size(), sizeof piece);
    text.copy(piece, length);
    text.remove_prefix(length);
    if (convert) CharToOemBuffA(piece, piece, static_cast<DWORD>(length));
    DWORD put = 0;
    if (!WriteFile(error_output, piece, static_cast<DWORD>(length), &put, nullptr)) return;
  }
}

std::size_t Win32Platform::ExecutableName(std::span<char> into) {
  const auto module_path = [](char* buffer, std::size_t size) -> std::size_t {
    return GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  };
  return CopyModuleName(into, module_path, IsLeadByte);
}

unsigned Win32Platform::UsableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  return std::max(static_cast<unsigned>(std::popcount(process_mask)), 1u);
}

std::uintptr_t Win32Platform::ImageOffset(const void* code_address) {
  return reinterpret_cast<std::uintptr_t>(code_address) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
}

Platform& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace grayconv
