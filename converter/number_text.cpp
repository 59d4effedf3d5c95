#include "converter/number_text.h"

#include <array>
#include <bit>
#include <charconv>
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

constexpr std::uint64_t kZeros = 0x3030303030303030u;

constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

// The length of the hexadecimal prefix at `at` ("$", "x", "X", "0x" or "0X"), 0 for none;
// reads at most `available` bytes.
std::size_t HexadecimalPrefixLength(const char* at, std::size_t available) {
  if (available >= 1 && (at[0] == '$' || at[0] == 'x' || at[0] == 'X')) return 1;
  if (available >= 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) return 2;
  return 0;
}

// Whether a decimal magnitude fits a 32-bit integer of its sign.
bool InDecimalRange(std::uint64_t magnitude, bool negative) {
  return magnitude <= (negative ? 2147483648u : 2147483647u);
}

// The value of a sign and a magnitude of at most 32 bits; "-" negates modulo 2^32.
std::int32_t SignedValue(std::uint64_t magnitude, bool negative) {
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

// The top bit of each byte that is not a digit character, and no other bit.
std::uint64_t NonDigitBytes(std::uint64_t chars) {
  // A byte below '0' borrows into its top bit, one above '9' carries into it; a borrow or carry
  // comes only from a byte before that is itself not a digit.
  return ((chars - kZeros) | (chars + 0x4646464646464646u)) & 0x8080808080808080u;
}

bool AllDigits(std::uint64_t chars) { return NonDigitBytes(chars) == 0; }

// The first `count` (1 to 7) characters of a little-endian word, right-aligned behind '0's, so
// that EightDigits reads them as a number of `count` digits.
std::uint64_t LeadingCharacters(std::uint64_t chars, std::size_t count) {
  return chars << (8 * (8 - count)) | kZeros >> (8 * count);
}

// Reads 8 to 16 bytes as one decimal number, eight at a time instead of one, from two word loads
// that overlap; false when a byte is not a digit. Most numbers in real files are this long.
bool ReadEightToSixteenDigits(const char* digits, std::size_t count, std::uint64_t& value) {
  if constexpr (std::endian::native != std::endian::little) return false;
  std::uint64_t first;
  std::uint64_t last;
  std::memcpy(&first, digits, sizeof first);
  std::memcpy(&last, digits + count - 8, sizeof last);
  // The first count - 8 characters are the high digits. A shift by the whole width of the word
  // is undefined, so none or all eight of them are cases apart.
  const std::size_t high_count = count - 8;
  const std::uint64_t high = high_count == 0   ? kZeros
                             : high_count == 8 ? first
                                               : LeadingCharacters(first, high_count);
  if (!AllDigits(high) || !AllDigits(last)) return false;
  value = EightDigits(high) * 100000000 + EightDigits(last);
  return true;
}

// The decimal digits of two values below 10^4, four each, as characters in a little-endian word,
// the most significant first. Every digit comes from the value itself, none from another digit,
// so the processor works them out side by side instead of one after another.
std::uint64_t EightDigitCharacters(std::uint32_t first_four, std::uint32_t last_four) {
  // Two 32-bit lanes, the first four digits in the low lane; each lane divided by 10, 100 and
  // 1000 (exact below 10^4).
  const std::uint64_t fours = first_four | std::uint64_t{last_four} << 32;
  const std::uint64_t tens = (fours * 6554 >> 16) & 0x000003FF000003FFu;
  const std::uint64_t hundreds = (fours * 5243 >> 19) & 0x0000007F0000007Fu;
  const std::uint64_t thousands = (fours * 8389 >> 23) & 0x0000000F0000000Fu;
  // Digit n of a lane is its value divided by 10^(3-n) less ten times the value divided by
  // 10^(4-n), at byte n: gathered per quotient, each lane sums to its four digit bytes.
  constexpr auto kFromTens = static_cast<std::uint64_t>(0x10000 - 10 * 0x1000000);
  constexpr auto kFromHundreds = static_cast<std::uint64_t>(0x100 - 10 * 0x10000);
  constexpr auto kFromThousands = static_cast<std::uint64_t>(1 - 10 * 0x100);
  return ((fours << 24) + tens * kFromTens + hundreds * kFromHundreds +
          thousands * kFromThousands) |
         0x3030303030303030u;
}

// Reads the decimal digits at `at`, eight at a time, when there are 1 to 15 of them; returns
// where they end, or null. Reads 16 bytes whatever the number's length.
const char* ReadDecimalRun(const char* at, std::uint64_t& magnitude) {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, at, sizeof first);
  std::memcpy(&second, at + 8, sizeof second);
  const std::size_t count = static_cast<std::size_t>(std::countr_zero(NonDigitBytes(first))) / 8;
  if (count < 8) {
    if (count == 0) return nullptr;
    magnitude = EightDigits(LeadingCharacters(first, count));
    return at + count;
  }
  const std::size_t more = static_cast<std::size_t>(std::countr_zero(NonDigitBytes(second))) / 8;
  if (more == 8) return nullptr;  // 16 digits or more: leading zeros, left to the general way
  magnitude = EightDigits(first) * kPowersOfTen[more] +
              (more == 0 ? 0 : EightDigits(LeadingCharacters(second, more)));
  return at + 8 + more;
}

// The top bit of each byte that is not a hexadecimal digit character, and no other bit.
std::uint64_t NonHexadecimalBytes(std::uint64_t chars) {
  // Range tests on seven-bit bytes, whose sums never carry into the next byte.
  constexpr std::uint64_t kTopBits = 0x8080808080808080u;
  const std::uint64_t low = chars & ~kTopBits;
  const std::uint64_t digit = (low + 0x5050505050505050u) & ~(low + 0x4646464646464646u);
  const std::uint64_t folded = low | 0x2020202020202020u;  // 'A' to 'F' onto 'a' to 'f'
  const std::uint64_t letter = (folded + 0x1F1F1F1F1F1F1F1Fu) & ~(folded + 0x1919191919191919u);
  return (~(digit | letter) | chars) & kTopBits;
}

// Reads the hexadecimal digits at `at` when there are 1 to 8 of them; returns where they end,
// or null. Reads 9 bytes whatever the number's length.
const char* ReadHexadecimalRun(const char* at, std::uint64_t& magnitude) {
  std::uint64_t chars;
  std::memcpy(&chars, at, sizeof chars);
  const std::size_t count =
      static_cast<std::size_t>(std::countr_zero(NonHexadecimalBytes(chars))) / 8;
  if (count == 0 || (count == 8 && kHexDigitValues[static_cast<unsigned char>(at[8])] != kNotHex)) {
    return nullptr;  // none, or more than 32 bits' worth: left to the general way
  }
  // Each character's value in its byte (letters have bit 6 set and count from 1 in their low
  // four bits), right-aligned behind zero bytes, then the bytes joined four bits each.
  std::uint64_t values = (chars & 0x0F0F0F0F0F0F0F0Fu) + 9 * (chars >> 6 & 0x0101010101010101u);
  values <<= 8 * (8 - count);
  values = (values * (16 * 256 + 1) >> 8) & 0x00FF00FF00FF00FFu;
  values = (values * (256 * 65536 + 1) >> 16) & 0x0000FFFF0000FFFFu;
  magnitude = (values * (65536 * 4294967296u + 1) >> 32) & 0xFFFFFFFFu;
  return at + count;
}

// Where the next line starts, when a line end follows at `at`; null otherwise.
const char* AfterLineEnd(const char* at) {
  at += *at == '\r';  // a CR right before the LF belongs to the line end
  return *at == '\n' ? at + 1 : nullptr;
}

// The two digit characters of each number below 100, in a little-endian word.
constexpr auto kDigitPairs = [] {
  std::array<std::uint16_t, 100> pairs{};
  for (int n = 0; n < 100; ++n)
    pairs[n] = static_cast<std::uint16_t>((0x30 + n / 10) | (0x30 + n % 10) << 8);
  return pairs;
}();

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

  const std::size_t prefix = HexadecimalPrefixLength(at, static_cast<std::size_t>(end - at));
  const bool hexadecimal = prefix != 0;
  at += prefix;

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
    if (!InDecimalRange(magnitude, negative)) return std::nullopt;
  } else {
    // Past 2147483648 the value is out of range for either sign, whatever follows.
    for (unsigned digit; at != end && (digit = static_cast<unsigned char>(*at) - '0') < 10; ++at) {
      magnitude = magnitude * 10 + digit;
      if (magnitude > 2147483648u) return std::nullopt;
    }
    if (!InDecimalRange(magnitude, negative)) return std::nullopt;
  }
  if (at == digits || !ends_here(at)) return std::nullopt;
  return SignedValue(magnitude, negative);
}

std::int32_t ParseInteger(std::string_view text) {
  if (const std::optional<std::int32_t> value = TryParseInteger(text)) return *value;
  RaiseConvertError(text);
}

PlainLine ReadPlainLine(const char* line) noexcept {
  if constexpr (std::endian::native != std::endian::little) return {};
  const char* at = line;
  const bool negative = *at == '-';
  at += negative || *at == '+';
  std::uint64_t magnitude = 0;
  const char* after = nullptr;
  if (const char* digits_end = ReadDecimalRun(at, magnitude)) {
    if ((after = AfterLineEnd(digits_end)) != nullptr && !InDecimalRange(magnitude, negative)) {
      return {};
    }
  }
  if (after == nullptr) {
    // Not decimal up to the line end, so hexadecimal or not plain. ("0x" reads as a decimal 0
    // that runs into an 'x'.)
    // The padding after the data makes two bytes readable.
    const std::size_t prefix = HexadecimalPrefixLength(at, 2);
    if (prefix == 0) return {};
    const char* const digits_end = ReadHexadecimalRun(at + prefix, magnitude);
    if (digits_end == nullptr || (after = AfterLineEnd(digits_end)) == nullptr) return {};
  }
  return {SignedValue(magnitude, negative), after};
}

DecimalText FormatInteger(std::int32_t value) noexcept {
  DecimalText text;
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Decimal digits from the bit width: about width * log10(2), then one less below the power.
  // Zero counts as one digit, like one.
  const std::uint32_t significant = magnitude | 1;
  int digits = (std::bit_width(significant) * 1233 >> 12) + 1;
  digits -= significant < kPowersOfTen[digits - 1];
  text.length_ = static_cast<std::size_t>(digits) + (negative ? 1 : 0);

  if constexpr (std::endian::native == std::endian::little) {
    // All ten digit places in one wide register behind a '0', the same work for every value:
    // lengths and signs vary from line to line, and branches on them would be mispredicted on
    // most lines. The shift leaves out the places before the first significant digit, but keeps
    // one '0' for a negative value, which then becomes the sign.
    __extension__ using Wide = unsigned __int128;
    const std::uint32_t high = magnitude / 100000000;  // at most 42
    const std::uint64_t high_characters = kDigitPairs[high];
    // Each part of the digits comes straight from the magnitude, none waiting for another.
    const std::uint32_t upper = magnitude / 10000;
    const std::uint64_t low_characters =
        EightDigitCharacters(upper - high * 10000, magnitude - upper * 10000);
    Wide characters = '0' | high_characters << 8 | Wide{low_characters} << 24;
    characters >>= 8 * (11 - text.length_);
    constexpr unsigned kZeroToMinus = '0' ^ '-';
    characters ^= negative ? kZeroToMinus : 0;
    text.words_[0] = static_cast<std::uint64_t>(characters);
    text.words_[1] = static_cast<std::uint64_t>(characters >> 64);
  } else {
    char* const chars = reinterpret_cast<char*>(text.words_);
    std::to_chars(chars, chars + DecimalText::kCapacity, value);
  }
  return text;
}

}  // namespace grayconv
