#include "bench/standard_number_text.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "converter/line_syntax.h"

namespace grayconv::standard {
namespace {

std::size_t HexadecimalPrefixLength(const char* at, std::size_t available) {
  if (available >= 1 && (at[0] == '$' || at[0] == 'x' || at[0] == 'X')) return 1;
  if (available >= 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) return 2;
  return 0;
}

// The number after the sign, from `at` on, when it is one: a hexadecimal prefix and digits of 32
// bits at most, or decimal digits within the range of their sign. Where the digits end goes to
// `digits_end`, for the caller to check what follows them.
std::optional<std::int32_t> ReadNumber(const char* at, const char* end, bool negative,
                                       const char*& digits_end) {
  const std::size_t prefix = HexadecimalPrefixLength(at, static_cast<std::size_t>(end - at));
  std::uint32_t magnitude = 0;
  const auto [after, error] = std::from_chars(at + prefix, end, magnitude, prefix ? 16 : 10);
  if (error != std::errc{}) return std::nullopt;
  if (prefix == 0 && magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  digits_end = after;
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace

PlainLine ReadPlainLine(const char* line) noexcept {
  const auto* const line_feed =
      static_cast<const char*>(std::memchr(line, kLineFeed, kPlainLineReach));
  if (line_feed == nullptr) return {};
  const char* const end = line_feed - (line_feed != line && line_feed[-1] == kCarriageReturn);
  const char* at = line;
  const bool negative = *at == '-';
  at += negative || *at == '+';
  const char* digits_end = nullptr;
  const std::optional<std::int32_t> value = ReadNumber(at, end, negative, digits_end);
  if (!value || digits_end != end) return {};
  return {*value, line_feed + 1};
}

char* StoreLine(char* at, std::int32_t value) noexcept {
  at = std::to_chars(at, at + DecimalText::kCapacity, value).ptr;
  *at++ = kCarriageReturn;
  *at++ = kLineFeed;
  return at;
}

}  // namespace grayconv::standard
