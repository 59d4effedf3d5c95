#include "converter/number_text.h"

#include <charconv>

#include "converter/failures.h"

namespace grayconv {

std::optional<std::int32_t> TryParseInteger(std::string_view text) noexcept {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int base = 10;
  if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
    base = 16;
    at += 1;
  } else if (at + 1 < text.size() && text[at] == '0' &&
             (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return std::nullopt;
  const char* const first = text.data() + at;
  const char* const last = text.data() + text.size();
  // Parsing into an unsigned type rejects a second sign, and reports more than 32 bits as out
  // of range: leading zeros stay free, as they must.
  std::uint32_t magnitude = 0;
  const auto [end, error] = std::from_chars(first, last, magnitude, base);
  if (error != std::errc{} || end != last) return std::nullopt;
  if (base == 10 && magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

std::int32_t ParseInteger(std::string_view text) {
  if (const std::optional<std::int32_t> value = TryParseInteger(text)) return *value;
  RaiseConvertError(text);
}

DecimalText FormatInteger(std::int32_t value) noexcept {
  DecimalText text;
  text.length_ = static_cast<std::size_t>(
      std::to_chars(text.chars_, text.chars_ + sizeof text.chars_, value).ptr - text.chars_);
  return text;
}

}  // namespace grayconv
