#include "kernels/plain_lines.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/lane_tables.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// Every function here that uses the instructions is compiled for them by the target attribute,
// one by one, never by a flag for the whole file: an inline function of a header compiled here
// with such a flag could be the copy that the linker keeps for the whole program, and stop it on
// a processor without them.
#define GRAYCONV_LANES_TARGET "ssse3,sse4.1"
#define GRAYCONV_LANES gnu::target(GRAYCONV_LANES_TARGET), gnu::always_inline
#define GRAYCONV_LANES_LOOP gnu::target(GRAYCONV_LANES_TARGET)

namespace grayconv {
namespace {

// The digits are joined and formatted by the generic kernel's steps, in one lane.
#include "kernels/lanes.h"

struct Sse41 {
  using Vec = __m128i;
  static constexpr int kLanes = 1;
  [[GRAYCONV_LANES]] static Vec Load(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
  GRAYCONV_LANE_OPERATIONS(_mm)
};

[[GRAYCONV_LANES]] inline __m128i Load(const void* at) { return Sse41::Load(at); }

[[GRAYCONV_LANES]] inline unsigned BytesEqual(__m128i bytes, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

// The parts of a line of at most 16 bytes before its LF: its first 16 bytes, whether it has a
// "-" sign, where its digits (or hexadecimal prefix) start and where they end. Each is worked out
// from masks of vector compares, so that no branch depends on them: they vary from line to line.
struct LineFrame {
  __m128i bytes;
  unsigned minus;
  unsigned start;  // after the spaces and the sign
  unsigned end;    // before a CR at the line's end
};

[[GRAYCONV_LANES]] inline LineFrame FrameLine(const char* line, unsigned length) {
  const __m128i bytes = Load(line);
  const auto spaces = static_cast<unsigned>(std::countr_one(BytesEqual(bytes, ' ')));
  const unsigned minus = BytesEqual(bytes, '-') >> spaces & 1;
  const unsigned sign = minus | (BytesEqual(bytes, '+') >> spaces & 1);
  return {bytes, minus, spaces + sign,
          length - (BytesEqual(bytes, kCarriageReturn) >> (length - 1) & 1)};
}

// The 32-bit value of a line's sign and magnitude: "-" negates modulo 2^32.
inline std::int32_t SignedValue(std::uint32_t magnitude, unsigned minus) {
  return static_cast<std::int32_t>((magnitude ^ (0u - minus)) + minus);
}

// Reads a line's number when it is decimal: 1 to 16 digits, in range. The digits are right-aligned
// by one shuffle and joined as in the generic kernel.
[[GRAYCONV_LANES]] inline bool ReadDecimalDigits(const LineFrame& frame, std::int32_t& value) {
  // A byte is a digit when its value less '0', wrapped around, is at most 9.
  const __m128i values = _mm_sub_epi8(frame.bytes, _mm_set1_epi8('0'));
  const auto digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
  const unsigned needed = (1u << frame.end) - (1u << frame.start);

  // Spaces and the sign (below '0') and the cleared bytes become 0 in the saturating subtraction.
  const __m128i aligned = _mm_subs_epu8(
      _mm_shuffle_epi8(frame.bytes, Load(&kAlignRight[frame.end])), _mm_set1_epi8('0'));
  const auto both =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(JoinDecimalDigits<Sse41>(aligned)));
  const std::uint64_t magnitude = (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
  value = SignedValue(static_cast<std::uint32_t>(magnitude), frame.minus);
  return frame.end > frame.start && (digits & needed) == needed &&
         magnitude <= 0x7FFFFFFFu + frame.minus;
}

// 16 zero bytes, then 16 bytes of all ones: the 16 bytes from byte n on keep the last n bytes of
// a vector.
constexpr auto kLastBytes = [] {
  std::array<char, 32> bytes{};
  for (int i = 16; i < 32; ++i) bytes[i] = static_cast<char>(0xFF);
  return bytes;
}();

// Reads a line's number when it is hexadecimal: a prefix ("$", "x", "X", "0x" or "0X"), then 1
// to 15 digits of 32 bits at most. The digits become their values in place (a letter's, with the
// lower-case bit set, less 'a', plus 10), are right-aligned by the same shuffle, and are joined
// by one multiply-add into bytes, read as a big-endian word.
[[GRAYCONV_LANES]] inline bool ReadHexadecimalDigits(const LineFrame& frame, std::int32_t& value) {
  const __m128i bytes = frame.bytes;
  const unsigned xs = BytesEqual(bytes, 'x') | BytesEqual(bytes, 'X');
  const unsigned one_byte = (xs | BytesEqual(bytes, '$')) >> frame.start & 1;
  const unsigned two_bytes = BytesEqual(bytes, '0') >> frame.start & xs >> (frame.start + 1) & 1;
  const unsigned digits_start = frame.start + one_byte + 2 * two_bytes;

  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  const __m128i letters =
      _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letters, _mm_set1_epi8(5)), letters);
  const auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
  const unsigned needed = (1u << frame.end) - (1u << digits_start);

  const __m128i nibbles =
      _mm_blendv_epi8(_mm_add_epi8(letters, _mm_set1_epi8(10)), values, is_digit);
  const unsigned count = frame.end - digits_start;
  const __m128i aligned = _mm_and_si128(_mm_shuffle_epi8(nibbles, Load(&kAlignRight[frame.end])),
                                        Load(&kLastBytes[count & 15]));
  const __m128i pairs = _mm_maddubs_epi16(aligned, _mm_set1_epi16(16 | 1 << 8));
  const auto word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
  const std::uint64_t pattern = __builtin_bswap64(word);
  value = SignedValue(static_cast<std::uint32_t>(pattern), frame.minus);
  return (one_byte | two_bytes) != 0 && count - 1 < 15 && (digits & needed) == needed &&
         pattern >> 32 == 0;
}

// Reads the `length` bytes before a line's LF, the first 16 at `line`, into `value` when they
// are a number of the form the general way reads: spaces, an optional sign, decimal digits or a
// hexadecimal prefix and digits, then an optional CR. Returns whether they were.
[[GRAYCONV_LANES]] inline bool ReadNumber(const char* line, unsigned length, std::int32_t& value) {
  if (length - 1 >= 16) return false;  // empty, or more than the vector holds
  const LineFrame frame = FrameLine(line, length);
  return ReadDecimalDigits(frame, value) || ReadHexadecimalDigits(frame, value);
}

// The eight decimal digits of a value below 10^8, leading zeros included, one to each 16-bit
// element, the most significant first.
[[GRAYCONV_LANES]] inline __m128i EightDigitsOf(std::uint32_t value) {
  const __m128i whole = _mm_cvtsi32_si128(static_cast<int>(value));
  // value / 10^4 as value * ceil(2^45 / 10^4) >> 45, exact below 10^8.
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(whole, _mm_set1_epi32(0x0D1B71759)), 45);
  const __m128i low = _mm_sub_epi32(whole, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  return EightDigits<Sse41>(high, low);
}

// Stores the decimal text of `value` and CR LF at `out`, writing 16 bytes; returns where the
// stored line ends. The same work for every value: the places before the first significant digit
// are dropped by a shuffle chosen by the text's length, one of them kept for a negative value's
// sign.
[[GRAYCONV_LANES]] inline char* StoreDecimalLine(char* out, std::int32_t value) {
  const auto sign_mask = static_cast<std::uint32_t>(value >> 31);
  const std::uint32_t magnitude = (static_cast<std::uint32_t>(value) ^ sign_mask) - sign_mask;
  const auto length = static_cast<unsigned>(DecimalDigitCount(magnitude)) + (sign_mask & 1);

  // The top two digits come from a table: one load, where dividing by ten and placing the two
  // digits took seven instructions.
  const std::uint32_t high = magnitude / 100000000;  // at most 21
  const __m128i low_digits = _mm_slli_si128(
      _mm_packus_epi16(EightDigitsOf(magnitude - high * 100000000), _mm_setzero_si128()), 3);
  // The top two digits' characters, at bytes 1 and 2, where the frame holds 0.
  const __m128i frame = _mm_setr_epi8('0', 0, 0, '0', '0', '0', '0', '0', '0', '0', '0',
                                      kOutputLineEnd[0], kOutputLineEnd[1], 0, 0, 0);
  const __m128i high_digits = _mm_cvtsi32_si128(kDigitPairs[high] << 8);
  const __m128i places = _mm_add_epi8(_mm_add_epi8(frame, high_digits), low_digits);
  constexpr std::uint32_t kZeroToMinus = '0' ^ '-';
  const __m128i text = _mm_xor_si128(_mm_shuffle_epi8(places, Load(&kDropLeading[length])),
                                     _mm_cvtsi32_si128(static_cast<int>(kZeroToMinus & sign_mask)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  return out + length + 2;
}

// Reads one line, when it is read here or when it is plain: where a pair of lines is not read,
// the first of them may still be, and a kernel that hands this one a bounded room stops early
// only at lines that neither reads.
[[GRAYCONV_LANES]] inline PlainLine ReadOneLine(const char* line) {
  const unsigned line_feeds =
      BytesEqual(Load(line), kLineFeed) | BytesEqual(Load(line + 16), kLineFeed) << 16;
  const auto end = static_cast<unsigned>(std::countr_zero(line_feeds));  // 32 when there is none
  std::int32_t value = 0;
  if (end <= 16 && ReadNumber(line, end, value)) return {value, line + end + 1};
  return ReadPlainLine(line);
}

// Each step reads 32 bytes from the first line's start, which is at most the data's end, and 16
// bytes of each line whose line feed lies in the data: nothing beyond 32 bytes past the end.
static_assert(kPlainLineReach >= 32);

}  // namespace

// Two lines at a time: the line feeds of the 32 bytes from the first line on, as one mask, give
// both lines' ends, so the next pair's start waits on one load and mask, not on every line's. A
// fixed two lines a step keeps the loop's branches predictable: each falls the same way on every
// plain line. Where fewer than two lines end in the window, or either is not read here (a line
// of more than 16 bytes, one that is not a number, or the last of the data), or the room left
// holds fewer than four lines, one line goes alone: as the pair step read it, or by ReadOneLine.
//
// Each step stores the pair that the step before read, so that one pair's reading and the pair
// before's formatting, each a long chain of dependent instructions, run side by side.
[[gnu::target(GRAYCONV_LANES_TARGET)]] PlainRun ConvertPlainLinesSse41(const char* line, char* out,
                                                                       const char* const out_end,
                                                                       ConvertMode mode) {
  // Converted values read by the step before, not yet stored; the room for them is kept.
  bool pending = false;
  std::int32_t pending_first = 0;
  std::int32_t pending_second = 0;
  for (;;) {
    // The first line of a pair not read whole, as far as the pair step read it: it goes alone.
    bool alone_tried = false;
    PlainLine alone;
    if (out_end - out >= 4 * kLineRoom) {
      const unsigned line_feeds =
          BytesEqual(Load(line), kLineFeed) | BytesEqual(Load(line + 16), kLineFeed) << 16;
      const unsigned second_feeds = line_feeds & (line_feeds - 1);
      if (second_feeds != 0) {
        const auto first_end = static_cast<unsigned>(std::countr_zero(line_feeds));
        const auto second_end = static_cast<unsigned>(std::countr_zero(second_feeds));
        std::int32_t first = 0;
        std::int32_t second = 0;
        const bool first_read = ReadNumber(line, first_end, first);
        const bool second_read =
            ReadNumber(line + first_end + 1, second_end - first_end - 1, second);
        if (first_read && second_read) {
          if (pending) {
            out = StoreDecimalLine(out, pending_first);
            out = StoreDecimalLine(out, pending_second);
          }
          pending = true;
          pending_first = Transform(first, mode);
          pending_second = Transform(second, mode);
          line += second_end + 1;
          continue;
        }
        alone_tried = true;
        if (first_read) alone = {first, line + first_end + 1};
      }
    }
    if (pending) {
      out = StoreDecimalLine(out, pending_first);
      out = StoreDecimalLine(out, pending_second);
      pending = false;
    }
    const PlainLine plain = !alone_tried            ? ReadOneLine(line)
                            : alone.next != nullptr ? alone
                                                    : ReadPlainLine(line);
    if (out_end - out < kLineRoom || plain.next == nullptr) return {line, out};
    out = StoreDecimalLine(out, Transform(plain.value, mode));
    line = plain.next;
  }
}

}  // namespace grayconv

#endif
