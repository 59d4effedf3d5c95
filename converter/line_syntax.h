#pragma once

// How the input's bytes make lines: the one place that says it, for the reader that splits
// lines and for the numbers read in place where they lie.
namespace grayconv {

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// Ctrl-Z: the data ends at the first one, whatever follows.
inline constexpr char kEndOfData = '\x1A';

// Where the next line starts when a line end (LF, or CR LF) stands at `at`; null otherwise.
inline const char* AfterLineEnd(const char* at) noexcept {
  at += *at == kCarriageReturn;  // a CR right before the LF belongs to the line end
  return *at == kLineFeed ? at + 1 : nullptr;
}

}  // namespace grayconv
