#include "text/number_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "failures/failures.h"
#include "text/decimal_places.h"
#include "text/line_syntax.h"

namespace grayconv {
namespace {

// ---- The rules every reader of numbers shares ----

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

}  // namespace

// ---- The general way: any line ----

// The digits by std::from_chars, which doc/performance.md says why no hand-written loop replaces.
std::optional<std::int32_t> TryParseInteger(std::string_view text) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();

  while (at != end && *at == ' ') ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  const std::size_t prefix = HexadecimalPrefixLength(at, static_cast<std::size_t>(end - at));
  at += prefix;
  // Digits only: an unsigned std::from_chars takes no sign and skips no space. Hexadecimal is
  // a 32-bit pattern, a decimal magnitude must also fit its sign.
  std::uint32_t magnitude = 0;
  const auto [digits_end, error] = std::from_chars(at, end, magnitude, prefix != 0 ? 16 : 10);
  // A NUL byte is neither space, sign, prefix nor digit, so every step stops at it: the text ends
  // there as well as at its end.
  if (error != std::errc{} || (digits_end != end && *digits_end != '\0')) return std::nullopt;
  if (prefix == 0 && !InDecimalRange(magnitude, negative)) return std::nullopt;
  return SignedValue(magnitude, negative);
}

// Kept out of line: a bad line is raised from this one place, so its report
// shows the same address whichever loop reads the line.
[[gnu::noinline]] std::int32_t ParseInteger(std::string_view text) {
  if (const std::optional<std::int32_t> value = TryParseInteger(text)) return *value;
  RaiseConvertError(text);
}

// ---- Plain lines, read where they lie ----
//
// ReadPlainLine takes an optional sign, then 1 to 15 decimal digits or a hexadecimal prefix and
// 1 to 9 hexadecimal digits, then LF or CR LF; anything else goes the general way. It finds a
// decimal line's end and its number in one pass, eight bytes at a time: eight ASCII characters
// held in one 64-bit word and worked on together (SWAR, SIMD within a register), so it reads up to
// kPlainLineReach bytes ahead, whatever the line's length. The unit tests and the parse_integer
// fuzzer hold it to TryParseInteger.

namespace {

// One in every byte of a word; times a byte value, that value in every byte.
constexpr std::uint64_t kEachByte = 0x0101010101010101u;
// One in every 16-bit and every 32-bit lane of a word.
constexpr std::uint64_t kEachPair = 0x0001000100010001u;
constexpr std::uint64_t kEachFour = 0x0000000100000001u;
constexpr std::uint64_t kTopBits = 0x80 * kEachByte;
constexpr std::uint64_t kZeros = '0' * kEachByte;

// A word as it lies in memory on a little-endian machine, the first byte in the low bits: every
// trick below counts on that order, so a big-endian machine swaps the bytes on the way in and
// out.
std::uint64_t LittleEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

std::uint64_t LoadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return LittleEndian(word);
}

// The eight digit characters of a little-endian word as a number; the first character is the
// most significant digit. Each step joins neighbouring numbers: ten times the first plus the
// second, then a hundred times, then ten thousand times.
std::uint64_t EightDigits(std::uint64_t chars) {
  chars = (chars & 0x0F * kEachByte) * (10 * 256 + 1) >> 8;
  chars = (chars & 0xFF * kEachPair) * (100 * 65536 + 1) >> 16;
  return (chars & 0xFFFF * kEachFour) * (10000 * (std::uint64_t{1} << 32) + 1) >> 32;
}

// The top bit of each byte that is not a digit character, and no other bit.
std::uint64_t NonDigitBytes(std::uint64_t chars) {
  // A byte below '0' borrows into its top bit, one from ':' up carries into it; a borrow or
  // carry comes only from a byte before that is itself not a digit.
  return ((chars - kZeros) | (chars + (0x80 - ':') * kEachByte)) & kTopBits;
}

// The first `count` (1 to 7) characters of a little-endian word, right-aligned behind '0's, so
// that EightDigits reads them as a number of `count` digits.
std::uint64_t LeadingCharacters(std::uint64_t chars, std::size_t count) {
  return chars << (8 * (8 - count)) | kZeros >> (8 * count);
}

// Reads the decimal digits at `at` when there are 1 to 15 of them; returns where they end, or
// null. Reads 16 bytes whatever the number's length.
const char* ReadDecimalRun(const char* at, std::uint64_t& magnitude) {
  const std::uint64_t first = LoadWord(at);
  const std::uint64_t second = LoadWord(at + 8);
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

// Reads the hexadecimal digits at `at` when there are 1 to 9 of them (more are more than 32
// bits, or leading zeros: the general way's); returns where they end, or null. Reads 9 bytes at
// most. By std::from_chars, as doc/performance.md explains.
const char* ReadHexadecimalRun(const char* at, std::uint64_t& magnitude) {
  std::uint32_t pattern = 0;
  const auto [digits_end, error] = std::from_chars(at, at + 9, pattern, 16);
  if (error != std::errc{}) return nullptr;
  magnitude = pattern;
  return digits_end;
}

}  // namespace

PlainLine ReadPlainLine(const char* line) noexcept {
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
    // that runs into an 'x'.) The padding after the data makes two bytes readable.
    const std::size_t prefix = HexadecimalPrefixLength(at, 2);
    if (prefix == 0) return {};
    const char* const digits_end = ReadHexadecimalRun(at + prefix, magnitude);
    if (digits_end == nullptr || (after = AfterLineEnd(digits_end)) == nullptr) return {};
  }
  return {SignedValue(magnitude, negative), after};
}

// ---- Formatting ----

namespace {

// The decimal digits of two values below 10^4, four each, as characters in a little-endian word,
// the most significant first. Every digit comes from the value itself, none from another digit,
// so the processor works them out side by side instead of one after another.
std::uint64_t EightDigitCharacters(std::uint32_t first_four, std::uint32_t last_four) {
  // Two 32-bit lanes, the first four digits in the low lane; each lane divided by 10, 100 and
  // 1000 as a multiplication by a rounded-up reciprocal (exact below 10^4), and the quotient
  // masked to the bits it can need.
  const std::uint64_t fours = first_four | std::uint64_t{last_four} << 32;
  const std::uint64_t tens = (fours * ((1 << 16) / 10 + 1) >> 16) & 0x3FF * kEachFour;
  const std::uint64_t hundreds = (fours * ((1 << 19) / 100 + 1) >> 19) & 0x7F * kEachFour;
  const std::uint64_t thousands = (fours * ((1 << 23) / 1000 + 1) >> 23) & 0xF * kEachFour;
  // Digit n of a lane is its value divided by 10^(3-n) less ten times the value divided by
  // 10^(4-n), at byte n: gathered per quotient, each lane sums to its four digit bytes.
  constexpr auto kFromTens = static_cast<std::uint64_t>(0x10000 - 10 * 0x1000000);
  constexpr auto kFromHundreds = static_cast<std::uint64_t>(0x100 - 10 * 0x10000);
  constexpr auto kFromThousands = static_cast<std::uint64_t>(1 - 10 * 0x100);
  return ((fours << 24) + tens * kFromTens + hundreds * kFromHundreds +
          thousands * kFromThousands) |
         kZeros;
}

}  // namespace

DecimalText FormatInteger(std::int32_t value) noexcept {
  DecimalText text;
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  text.length_ = static_cast<std::size_t>(DecimalTextLength(value));

  // All ten digit places in two words behind a '0', the same work for every value
  // (decimal_places.h): lengths and signs vary from line to line, and branches on them would be
  // mispredicted on most lines. The shift leaves out the places before the first significant
  // digit, but keeps one '0' for a negative value, which then becomes the sign.
  const std::uint32_t high = magnitude / kLowerEightDigits;
  const std::uint64_t high_characters = kTopDigitCharacters[high];
  // Each part of the digits comes straight from the magnitude, none waiting for another.
  const std::uint32_t upper = magnitude / 10000;
  const std::uint64_t low_characters =
      EightDigitCharacters(upper - high * 10000, magnitude - upper * 10000);
  // The eleven places as two words, then moved down by the places left out. Plain 64-bit words
  // rather than one 128-bit number: GCC moved that through memory, twice on every line.
  const std::uint64_t first = '0' | high_characters << 8 | low_characters << 24;
  const std::uint64_t last = low_characters >> 40;
  const auto shift = static_cast<unsigned>(8 * (kSignAndDigitPlaces - text.length_));  // 0 to 80
  const unsigned in_word = shift & 63;
  const std::uint64_t moved = first >> in_word | last << 1 << (63 - in_word);
  const bool whole_word = shift >= 64;
  text.words_[0] =
      LittleEndian((whole_word ? last >> in_word : moved) ^ (negative ? kZeroToMinus : 0));
  text.words_[1] = LittleEndian(whole_word ? 0 : last >> in_word);
  return text;
}

}  // namespace grayconv
