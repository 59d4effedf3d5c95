#include "converter/number_text.h"

#include <array>
#include <bit>
#include <cstring>

#include "converter/failures.h"

namespace grayconv {

namespace {

constexpr std::uint8_t kNotHex = 0xFF;

constexpr auto kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

// The eight digit characters of a little-endian word as a number; the first character is the
// most significant digit.
std::uint64_t EightDigits(std::uint64_t chars) {
  chars = (chars & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;            // pairs
  chars = (chars & 0x00FF00FF00FF00FFu) * 6553601 >> 16;        // fours
  return (chars & 0x0000FFFF0000FFFFu) * 42949672960001 >> 32;  // eight
}

bool AllDigits(std::uint64_t chars) {
  // A byte below '0' borrows into its top bit, one above '9' carries into it.
  return (((chars - 0x3030303030303030u) | (chars + 0x4646464646464646u)) & 0x8080808080808080u) ==
         0;
}

// Reads 8 to 16 bytes as one decimal number, eight at a time instead of one, from two word loads
// that overlap; false when a byte is not a digit. Most numbers in real files are this long.
bool ReadEightToSixteenDigits(const char* digits, std::size_t count, std::uint64_t& value) {
  if constexpr (std::endian::native != std::endian::little) return false;
  std::uint64_t first;
  std::uint64_t last;
  std::memcpy(&first, digits, sizeof first);
  std::memcpy(&last, digits + count - 8, sizeof last);
  // The first count - 8 characters, right-aligned behind '0's, are the high digits.
  const std::size_t high_count = count - 8;
  const std::uint64_t high =
      high_count == 0 ? 0x3030303030303030u
                      : first << (8 * (8 - high_count)) | 0x3030303030303030u >> (8 * high_count);
  if (!AllDigits(high) || !AllDigits(last)) return false;
  value = EightDigits(high) * 100000000 + EightDigits(last);
  return true;
}

}  // namespace

// One pass over the bytes, tuned for the short numbers that fill real files. A NUL byte is
// neither space, sign, prefix nor digit, so every step stops at it, and the final test accepts
// it as the end of the text: that is how the text counts as ending at its first NUL. (Digits
// read eight at a time must all be digits, so a NUL among them sends the text the slow way.)
std::optional<std::int32_t> TryParseInteger(std::string_view text) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  const auto ends_here = [end](const char* p) { return p == end || *p == '\0'; };

  while (at != end && *at == ' ') ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) negative = *at++ == '-';

  bool hexadecimal = false;
  if (at != end && (*at == '$' || *at == 'x' || *at == 'X')) {
    hexadecimal = true;
    ++at;
  } else if (end - at >= 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    hexadecimal = true;
    at += 2;
  }

  const char* const digits = at;
  std::uint64_t magnitude = 0;
  if (hexadecimal) {
    // More than 32 bits can never come back into range, whatever follows.
    for (std::uint8_t digit;
         at != end && (digit = kHexDigitValues[static_cast<unsigned char>(*at)]) != kNotHex; ++at) {
      magnitude = magnitude * 16 + digit;
      if (magnitude > 0xFFFFFFFFu) return std::nullopt;
    }
  } else if (const auto count = static_cast<std::size_t>(end - at);
             count >= 8 && count <= 16 && ReadEightToSixteenDigits(at, count, magnitude)) {
    at = end;
    if (magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  } else {
    // Past 2147483648 the value is out of range for either sign, whatever follows.
    for (unsigned digit; at != end && (digit = static_cast<unsigned char>(*at) - '0') < 10; ++at) {
      magnitude = magnitude * 10 + digit;
      if (magnitude > 2147483648u) return std::nullopt;
    }
    if (!negative && magnitude > 2147483647u) return std::nullopt;
  }
  if (at == digits || !ends_here(at)) return std::nullopt;
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

std::int32_t ParseInteger(std::string_view text) {
  if (const std::optional<std::int32_t> value = TryParseInteger(text)) return *value;
  RaiseConvertError(text);
}

DecimalText FormatInteger(std::int32_t value) noexcept {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr std::uint32_t kPowersOfTen[] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // The lengths of numbers vary from line to line, so this does the same work for every value:
  // all ten digit places in pairs, then a cut at the first significant one. Branches that
  // depend on the length would be mispredicted on most lines.
  DecimalText text;
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Split into independent parts so the divisions do not wait on one another.
  const std::uint32_t high = magnitude / 100000000;  // at most 42
  const std::uint32_t low = magnitude % 100000000;
  const std::uint32_t upper = low / 10000;
  const std::uint32_t lower = low % 10000;
  const std::uint32_t pairs[5] = {high, upper / 100, upper % 100, lower / 100, lower % 100};
  for (int i = 0; i < 5; ++i) {
    text.chars_[1 + 2 * i] = kPairs[pairs[i] * 2];
    text.chars_[2 + 2 * i] = kPairs[pairs[i] * 2 + 1];
  }
  // Decimal digits from the bit width: about width * log10(2), then one less below the power.
  // Zero counts as one digit, like one.
  const std::uint32_t significant = magnitude | 1;
  int digits = (std::bit_width(significant) * 1233 >> 12) + 1;
  digits -= significant < kPowersOfTen[digits - 1];
  std::size_t start = sizeof text.chars_ - static_cast<std::size_t>(digits);
  text.chars_[start - 1] = '-';
  text.start_ = start - (negative ? 1 : 0);
  return text;
}

}  // namespace grayconv
