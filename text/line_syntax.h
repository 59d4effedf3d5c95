#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// How the input's bytes make lines: the one place that says it, for the reader that splits
// lines and for the numbers read in place where they lie.
namespace grayconv {

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// Ctrl-Z: the data ends at the first one, whatever follows.
inline constexpr char kEndOfData = '\x1A';
// Every output line ends so, whatever the input's line ends: CR LF.
inline constexpr std::string_view kOutputLineEnd = "\r\n";

// Where the next line starts when a line end (LF, or CR LF) stands at `at`; null otherwise.
inline const char* AfterLineEnd(const char* at) noexcept {
  at += *at == kCarriageReturn;  // a CR right before the LF belongs to the line end
  return *at == kLineFeed ? at + 1 : nullptr;
}

// Appends bytes to text, leaving out every CR.
inline void AppendWithoutCarriageReturns(std::string& text, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find(kCarriageReturn);
    text.append(bytes.substr(0, cr));
    if (cr == std::string_view::npos) return;
    bytes.remove_prefix(cr + 1);
  }
}

// The text of a line that lies whole in memory, from its bytes before the LF (or before the end
// of the data): without the CR of a CR LF line end, and without any other CR, which is dropped.
// The bytes are the caller's to change: any other CR is squeezed out where the line lies, so
// that a line of any length needs no memory of its own.
inline std::string_view LineText(char* bytes, std::size_t size) noexcept {
  size -= size != 0 && bytes[size - 1] == kCarriageReturn;
  char* const end = bytes + size;
  char* kept = static_cast<char*>(std::memchr(bytes, kCarriageReturn, size));
  if (kept == nullptr) return {bytes, size};
  for (const char* at = kept; at != end; ++at) {
    if (*at != kCarriageReturn) *kept++ = *at;
  }
  return {bytes, static_cast<std::size_t>(kept - bytes)};
}

}  // namespace grayconv
