#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "text/line_syntax.h"

namespace grayconv {

// Reads a line's text as a 32-bit integer: spaces, an optional sign, then decimal digits, or
// hexadecimal digits behind "$", "x", "X", "0x" or "0X", and nothing after. Hexadecimal is a
// 32-bit two's complement pattern; a "-" negates modulo 2^32. Only the text before a NUL byte
// counts. Returns nothing when the text is not such a number.
std::optional<std::int32_t> TryParseInteger(std::string_view text) noexcept;

// As TryParseInteger, but raises EConvertError quoting the whole text when it is not a number.
std::int32_t ParseInteger(std::string_view text);

// A line read in place by ReadPlainLine: its number, and where the line after it starts.
struct PlainLine {
  std::int32_t value = 0;
  const char* next = nullptr;  // null when the line is not plain
};

// How far past a line's start the lines read in place may be read, whatever the line's length:
// ReadPlainLine and the kernels (kernels/plain_lines.h) read up to this many bytes from a line's
// start on. So it is the padding that whoever holds lines to be read in place puts after its data,
// in NUL bytes, which are no digit, CR or LF: nothing there makes a line.
inline constexpr std::size_t kPlainLineReach = 64;

// Reads the line at `line` if it is plain, the form that fills nearly every real file: an optional
// sign, then 1 to 15 decimal digits within range or a hexadecimal prefix and 1 to 9 digits of 32
// bits at most, then LF or CR LF. Any other line, valid or not, is left to the general way (line
// splitting, then TryParseInteger), which reads a plain line alike. The data must be padded
// (kPlainLineReach).
PlainLine ReadPlainLine(const char* line) noexcept;

// 10^0 to 10^9: the powers of ten that fit 32 bits.
inline constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of a magnitude, zero counting as one. A value's bit width times
// log10(2) in 4096ths (1233, rounded down), shifted down by 12, plus one, is that number or one
// more; one compare with a power of ten tells which.
inline int DecimalDigitCount(std::uint32_t magnitude) noexcept {
  const std::uint32_t significant = magnitude | 1;
  const int digits = (std::bit_width(significant) * 1233 >> 12) + 1;
  return digits - (significant < kPowersOfTen[digits - 1] ? 1 : 0);
}

// The length of a value's decimal text: its digits, and a "-" for a negative value.
inline int DecimalTextLength(std::int32_t value) noexcept {
  const auto sign = static_cast<std::uint32_t>(value >> 31);
  return DecimalDigitCount((static_cast<std::uint32_t>(value) ^ sign) - sign) +
         static_cast<int>(sign & 1);
}

// The decimal text of a value, held inline so that formatting never allocates. The characters
// start at the first byte of two words, so that a writer can move them as two words: a wider
// load of bytes just stored one at a time cannot take them by store-to-load forwarding and waits
// on every line for the stores to reach the cache.
class DecimalText {
 public:
  static constexpr std::size_t kCapacity = 16;  // "-2147483648" and room to move it whole

  std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(words_), length_};
  }
  // The characters and whatever follows them, as two words of kCapacity bytes in all. Moved
  // word by word: one sixteen-byte load of two word stores defeats store-to-load forwarding.
  std::uint64_t Word(std::size_t index) const noexcept { return words_[index]; }

 private:
  friend DecimalText FormatInteger(std::int32_t value) noexcept;
  std::uint64_t words_[2] = {};
  std::size_t length_ = 0;
};

// Decimal digits without leading zeros, preceded by "-" for a negative value.
DecimalText FormatInteger(std::int32_t value) noexcept;

// Stores the text and the output line end at `at`, the text as whole words, so writing up to
// DecimalText::kCapacity bytes from `at` on; returns where the stored line ends.
inline char* StoreLine(char* at, const DecimalText& text) noexcept {
  const std::uint64_t words[] = {text.Word(0), text.Word(1)};
  std::memcpy(at, &words[0], sizeof words[0]);
  std::memcpy(at + sizeof words[0], &words[1], sizeof words[1]);
  at += text.View().size();
  std::memcpy(at, kOutputLineEnd.data(), kOutputLineEnd.size());
  return at + kOutputLineEnd.size();
}

}  // namespace grayconv
