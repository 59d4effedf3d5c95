#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace grayconv {

// Reads a line's text as a 32-bit integer: spaces, an optional sign, then decimal digits, or
// hexadecimal digits behind "$", "x", "X", "0x" or "0X", and nothing after. Hexadecimal is a
// 32-bit two's complement pattern; a "-" negates modulo 2^32. Only the text before a NUL byte
// counts. Returns nothing when the text is not such a number.
std::optional<std::int32_t> TryParseInteger(std::string_view text) noexcept;

// As TryParseInteger, but raises EConvertError quoting the whole text when it is not a number.
std::int32_t ParseInteger(std::string_view text);

// The decimal text of a value, held inline so that formatting never allocates.
class DecimalText {
 public:
  std::string_view View() const noexcept { return {chars_ + start_, sizeof chars_ - start_}; }

 private:
  friend DecimalText FormatInteger(std::int32_t value) noexcept;
  // Right-aligned, so the digits can be written from the last one without counting them first.
  char chars_[11];  // "-2147483648"
  std::size_t start_ = sizeof chars_;
};

// Decimal digits without leading zeros, preceded by "-" for a negative value.
DecimalText FormatInteger(std::int32_t value) noexcept;

}  // namespace grayconv
