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

// The most bytes one character takes in an ANSI code page (UTF-8's four).
inline constexpr std::size_t kLongestCharacter = 4;

// The text in `buffer` as a call that returned `length` left it: at most `size` bytes, and none
// from a NUL on.
inline std::string_view TextIn(const char* buffer, std::size_t size, std::size_t length) {
  const std::string_view got(buffer, std::min(length, size));
  return got.substr(0, got.find('\0'));
}

// Fills a buffer through fill(buffer, size) -> length, a call that, as GetModuleFileNameA does,
// returns the length without the NUL, 0 for a failure, and cuts what does not fit: then it
// returns `size` (the last byte a NUL or not, as the system's version has it), or, where a
// character would straddle the buffer's end, leaves that character out whole and returns a few
// bytes less. Starts in `first`, which costs no allocation, and while the text may have been cut
// tries a buffer twice as large, up to `most` bytes. Never throws: where no larger buffer can be
// had, or the call fails in it, the text is what the last call that succeeded got.
template <typename Fill>
FilledText FillGrowing(std::span<char> first, std::size_t most, Fill fill) noexcept {
  FilledText filled;
  std::size_t size = first.size();
  std::size_t length = fill(first.data(), size);
  filled.text = TextIn(first.data(), size, length);
  while (length + kLongestCharacter >= size && size < most) {
    const std::size_t larger = std::min(std::max<std::size_t>(2 * size, 1), most);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
    if (!grown) break;
    const std::size_t got = fill(grown.get(), larger);
    if (got == 0) break;
    filled.grown = std::move(grown);
    filled.text = TextIn(filled.grown.get(), larger, got);
    size = larger;
    length = got;
  }
  return filled;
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
