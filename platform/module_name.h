#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "platform/multibyte_text.h"

namespace grayconv {

// Text that a system call put into the caller's buffer, or into one grown for it.
struct FilledText {
  std::unique_ptr<char[]> grown;  // empty where the caller's buffer held it all
  std::string_view text;
};

// Fills a buffer through fill(buffer, size) -> length, a call that, as GetModuleFileNameA does,
// cuts what does not fit and then returns `size` (the last byte a NUL or not, as the system's
// version has it), and otherwise returns the length without the NUL; 0 for a failure.
// Starts in `first`, which costs no allocation, and while the call fills the buffer completely
// tries one twice as large, up to `most` bytes. Never throws: where no larger buffer can be had,
// the text is what the last call got.
template <typename Fill>
FilledText FillGrowing(std::span<char> first, std::size_t most, Fill fill) noexcept {
  FilledText filled;
  char* buffer = first.data();
  std::size_t size = first.size();
  for (;;) {
    const std::size_t length = fill(buffer, size);
    const std::string_view got(buffer, std::min(length, size));
    filled.text = got.substr(0, got.find('\0'));
    if (length < size || size >= most) return filled;
    const std::size_t larger = std::min(std::max<std::size_t>(2 * size, 1), most);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
    if (!grown) return filled;
    filled.grown = std::move(grown);
    buffer = filled.grown.get();
    size = larger;
  }
}

// The longest module path the system gives, in bytes: 32,767 UTF-16 units, each at most three
// bytes in the ANSI code page (UTF-8 may be one), and the NUL.
inline constexpr std::size_t kLongestModulePath = 3 * 32767 + 1;

// Copies as much as fits of the module's file name into `into` and returns how many bytes it
// copied. fill(buffer, size) gives the module's path as FillGrowing takes it; is_lead_byte steps
// through the path by the characters of the system's code page.
template <typename Fill>
std::size_t CopyModuleName(std::span<char> into, Fill fill, LeadByteRule is_lead_byte) noexcept {
  // The classic MAX_PATH and its NUL: most paths fit with nothing allocated, which matters where
  // the report is written because memory has run out.
  char first[261];
  const FilledText path = FillGrowing(first, kLongestModulePath, fill);
  return FileNamePart(path.text, is_lead_byte).copy(into.data(), into.size());
}

}  // namespace grayconv
