/*
 * Reads a number where its line lies and stores one as a CR LF line, keeping no state between
 * calls.
 */
#include "bench/standard_number_text.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "text/line_syntax.h"

namespace grayconv::standard {

PlainLine ReadPlainLine(const char* line) noexcept {
  const auto* const line_feed =
      static_cast<const char*>(std::memchr(line, kLineFeed, kPlainLineReach));
  if (line_feed == nullptr) return {};
  // Leaves out one CR before the LF; testing for an empty line first avoids reading the byte
  // before `line`.
  const char* const end = line_feed - (line_feed != line && line_feed[-1] == kCarriageReturn);
  const std::optional<std::int32_t> value =
      TryParseInteger(std::string_view(line, static_cast<std::size_t>(end - line)));
  if (!value) return {};
  return {*value, line_feed + 1};
}

char* StoreLine(char* at, std::int32_t value) noexcept {
  // `ptr` is just past the last digit, with no NUL written: -5 moves `at` by 2.
  at = std::to_chars(at, at + DecimalText::kCapacity, value).ptr;
  *at++ = kCarriageReturn;
  *at++ = kLineFeed;
  return at;
}

}  // namespace grayconv::standard
