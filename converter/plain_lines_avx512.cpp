#include "converter/plain_lines.h"

#if defined(__x86_64__) && !defined(_WIN32)

// GCC 12's AVX-512 intrinsics start many results from a register initialised with itself, and
// its optimiser then warns that the register "may be used uninitialized".
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "converter/line_syntax.h"
#include "converter/number_text.h"

// As in the SSE4.1 kernel, every function here that uses the instructions is compiled for them
// by the target attribute, one by one, never by a flag for the whole file. Moving bytes across
// lanes and packing them needs VBMI and VBMI2. BMI2, which every processor with AVX-512 has,
// shifts by a register's count in one instruction where the older shift takes three (measured on
// an earlier form of this kernel: 0.91 to 0.96 of the time a line). Processors with AVX-512 but
// without VBMI or VBMI2 run the AVX2 kernel instead: among them are the server processors that
// lower their clock most for 512-bit instructions, and on one of those the AVX2 kernel overtook
// the form of this one they had, which loaded and stored each lane by masked moves (measured:
// 0.86 to 0.95 of its time a whole run).
#define GRAYCONV_AVX512_TARGET "avx,avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#define GRAYCONV_AVX512 gnu::target(GRAYCONV_AVX512_TARGET), gnu::always_inline

namespace grayconv {
namespace {

// Four lines are worked on at once, one in each 16-byte lane of a 512-bit register, and byte
// masks of the whole register are 64-bit words with a lane's bytes at 16 bits of their own.
constexpr std::uint64_t EachLane(std::uint64_t lane_bits) {
  return lane_bits | lane_bits << 16 | lane_bits << 32 | lane_bits << 48;
}
constexpr std::uint64_t kLanesLowestByte = EachLane(1);
constexpr std::uint64_t kLanesLastByte = EachLane(1 << 15);

// The same 16 bytes in each lane, as one 64-byte constant: loaded whole, so no broadcast.
using Lanes = std::array<char, 64>;
constexpr Lanes EachLaneBytes(const std::array<char, 16>& lane) {
  Lanes bytes{};
  for (int i = 0; i < 64; ++i) bytes[i] = lane[i % 16];
  return bytes;
}

[[GRAYCONV_AVX512]] inline __m512i Load(const void* at) { return _mm512_loadu_si512(at); }

[[GRAYCONV_AVX512]] inline __m512i Bytes(char c) { return _mm512_set1_epi8(c); }

// Every byte of lane i chosen from byte i (or from byte 4 + i) of a register's first eight.
constexpr auto kFromLaneByte = [] {
  std::array<Lanes, 2> selects{};
  for (int i = 0; i < 64; ++i) {
    selects[0][i] = static_cast<char>(i / 16);
    selects[1][i] = static_cast<char>(4 + i / 16);
  }
  return selects;
}();

constexpr Lanes kByteIndex = EachLaneBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

// Four lines, each right-aligned in its lane with 0 in front, as far as they lie in the 64 bytes
// read: `in_line` marks each line's bytes before its line end (and CR), `next` is where the line
// after the fourth starts.
struct FourLines {
  __m512i bytes;
  std::uint64_t in_line;
  const char* next;
};

// Takes the four lines from `line` on when all four end in the 64 bytes from there and have 1 to
// 16 bytes before their line ends.
[[GRAYCONV_AVX512]] inline bool AlignFourLines(const char* line, FourLines& lines) {
  const __m512i window = Load(line);
  std::uint64_t feeds = _mm512_cmpeq_epi8_mask(window, Bytes(kLineFeed));
  // A CR right before a line feed at byte f shows at bit f here.
  const std::uint64_t crs_before = _mm512_cmpeq_epi8_mask(window, Bytes(kCarriageReturn)) << 1;

  // For each line, where its bytes end (before a CR) less 16, and where they start, one byte
  // each, into one word: lanes are filled from it by two byte permutes.
  std::uint64_t bounds = 0;
  unsigned lengths_less_one = 0;  // or-ed: 16 or more when any line is empty or too long
  unsigned start = 0;
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    const auto feed = static_cast<unsigned>(_tzcnt_u64(feeds));  // 64 when there is none
    feeds = _blsr_u64(feeds);
    const unsigned end = feed - static_cast<unsigned>(crs_before >> (feed & 63) & 1);
    lengths_less_one |= end - start - 1;
    bounds |= std::uint64_t{(end - 16) & 0xFF} << (8 * i) | std::uint64_t{start} << (8 * (4 + i));
    start = feed + 1;
  }
  if (lengths_less_one >= 16 || start > 64) return false;
  lines.next = line + start;

  // Each lane takes the 16 bytes that end where its line's bytes end, the bytes before its line
  // cleared.
  const __m512i bound_bytes =
      _mm512_castsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(bounds)));
  const __m512i from = _mm512_add_epi8(
      _mm512_permutexvar_epi8(Load(&kFromLaneByte[0]), bound_bytes), Load(&kByteIndex));
  const __m512i starts = _mm512_permutexvar_epi8(Load(&kFromLaneByte[1]), bound_bytes);
  lines.in_line = _mm512_cmpge_epi8_mask(from, starts);
  lines.bytes = _mm512_maskz_permutexvar_epi8(lines.in_line, from, window);
  return true;
}

// The forms are checked on masks of all four lanes at once. The bytes before a line and its
// leading spaces are its fill; adding 1 at each lane's lowest byte carries through the fill and
// stops at the first byte after it, which may be a sign. Every check that uses such a carry also
// asks that each lane end in a digit, and no lane that does is all fill: where all checks pass,
// no carry or borrow crossed into the next lane.
struct NumberStart {
  std::uint64_t sign;   // each lane's first byte after its fill
  std::uint64_t minus;  // that byte where it is "-"
  std::uint64_t after;  // the byte after an optional sign there
};

[[GRAYCONV_AVX512]] inline NumberStart FindNumberStart(const FourLines& lines) {
  const std::uint64_t fill = ~lines.in_line | _mm512_cmpeq_epi8_mask(lines.bytes, Bytes(' '));
  const std::uint64_t sign = (fill + kLanesLowestByte) & ~fill;
  const std::uint64_t minus = sign & _mm512_cmpeq_epi8_mask(lines.bytes, Bytes('-'));
  const std::uint64_t plus = sign & _mm512_cmpeq_epi8_mask(lines.bytes, Bytes('+'));
  return {sign, minus, sign + (minus | plus)};
}

// Whether every byte of each lane from its bit in `first` on is marked in `bytes`, the last
// byte too.
inline bool EveryLaneEndsIn(std::uint64_t bytes, std::uint64_t first) {
  return (((bytes & kLanesLastByte) ^ kLanesLastByte) | ~(bytes | (first - kLanesLowestByte))) == 0;
}

// 1 in the first 64-bit element of each lane whose sign, at its bit in `minus`, is "-".
[[GRAYCONV_AVX512]] inline __m512i LaneMinus(std::uint64_t minus) {
  // The lane's bytes summed, with 1 at its sign.
  const __m512i sign_bytes = _mm512_maskz_mov_epi8(minus, Bytes(1));
  const __m512i halves = _mm512_sad_epu8(sign_bytes, _mm512_setzero_si512());
  return _mm512_add_epi64(halves, _mm512_bsrli_epi128(halves, 8));
}

// The 32-bit value of each lane's magnitude: "-" negates modulo 2^32, as in SignedValue.
[[GRAYCONV_AVX512]] inline __m512i SignedValues(__m512i magnitude, __m512i lane_minus) {
  return _mm512_add_epi64(
      _mm512_xor_si512(magnitude, _mm512_sub_epi64(_mm512_setzero_si512(), lane_minus)),
      lane_minus);
}

// The first 64-bit element of each lane: where a lane's number is.
constexpr __mmask8 kLanesFirstElement = 0x55;

// Reads the four lines when each is a decimal number in range: spaces, an optional sign, digits.
// Each lane's first 64-bit element gets its line's 32-bit value in its low half.
[[GRAYCONV_AVX512]] inline bool ReadDecimalLines(const FourLines& lines, __m512i& values) {
  const std::uint64_t digits =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(lines.bytes, Bytes('0')), Bytes(9));
  const NumberStart number = FindNumberStart(lines);
  if (!EveryLaneEndsIn(digits, number.after)) return false;

  // The digits joined as in the SSE4.1 kernel: ten times each first digit plus the second, a
  // hundred times, ten thousand times, then the two halves of eight digits.
  const __m512i digit_values = _mm512_subs_epu8(lines.bytes, Bytes('0'));  // 0 before the digits
  const __m512i pairs = _mm512_maddubs_epi16(digit_values, _mm512_set1_epi16(10 | 1 << 8));
  const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(100 | 1 << 16));
  const __m512i eights =
      _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), _mm512_set1_epi32(10000 | 1 << 16));
  const __m512i magnitude = _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)),
                                             _mm512_srli_epi64(eights, 32));
  const __m512i lane_minus = LaneMinus(number.minus);
  const __mmask8 out_of_range = _mm512_cmpgt_epu64_mask(
      magnitude, _mm512_add_epi64(lane_minus, _mm512_set1_epi64(0x7FFFFFFF)));
  if ((out_of_range & kLanesFirstElement) != 0) return false;
  values = SignedValues(magnitude, lane_minus);
  return true;
}

// Reversing the bytes of each 64-bit element.
constexpr Lanes kReverseEight =
    EachLaneBytes({7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8});

// Reads the four lines when each is a hexadecimal number of 32 bits at most: spaces, an optional
// sign, a prefix ("$", "x", "X", "0x" or "0X"), then digits (at most 15, as 16 bytes hold).
[[GRAYCONV_AVX512]] inline bool ReadHexadecimalLines(const FourLines& lines, __m512i& values) {
  const __m512i bytes = lines.bytes;
  const __m512i decimal = _mm512_sub_epi8(bytes, Bytes('0'));
  const std::uint64_t decimals = _mm512_cmple_epu8_mask(decimal, Bytes(9));
  // A letter's value, with the lower-case bit set, less 'a'.
  const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(bytes, Bytes(0x20)), Bytes('a'));
  const std::uint64_t letters = _mm512_cmple_epu8_mask(letter, Bytes(5));
  const std::uint64_t xs = _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, Bytes(0x20)), Bytes('x'));
  const std::uint64_t prefix_ends = xs | _mm512_cmpeq_epi8_mask(bytes, Bytes('$'));
  const std::uint64_t zeros = _mm512_cmpeq_epi8_mask(bytes, Bytes('0'));

  const NumberStart number = FindNumberStart(lines);
  const std::uint64_t one_byte = number.after & prefix_ends;
  // An x at a lane's first byte is no second byte of a prefix in the lane before.
  const std::uint64_t two_bytes = number.after & zeros & (xs >> 1 & ~kLanesLastByte);
  const std::uint64_t digits_start = one_byte << 1 | two_bytes << 2;
  if ((one_byte | two_bytes) != number.after || !EveryLaneEndsIn(decimals | letters, digits_start))
    return false;

  // The digits' values from their start on, 0 before; joined by one multiply-add into bytes,
  // which read backwards are each lane's value.
  const __m512i nibbles = _mm512_maskz_mov_epi8(
      ~(digits_start - kLanesLowestByte),
      _mm512_mask_blend_epi8(decimals, _mm512_add_epi8(letter, Bytes(10)), decimal));
  const __m512i pairs = _mm512_maddubs_epi16(nibbles, _mm512_set1_epi16(16 | 1 << 8));
  const __m512i pattern =
      _mm512_shuffle_epi8(_mm512_packus_epi16(pairs, pairs), Load(&kReverseEight));
  const __mmask8 over_32_bits = _mm512_test_epi64_mask(
      pattern, _mm512_set1_epi64(static_cast<long long>(0xFFFFFFFF00000000)));
  if ((over_32_bits & kLanesFirstElement) != 0) return false;
  values = SignedValues(pattern, LaneMinus(number.minus));
  return true;
}

// Transform of the value in each 32-bit element, as BinToGray and GrayToBin do it.
[[GRAYCONV_AVX512]] inline __m512i TransformFour(__m512i values, ConvertMode mode) {
  using Patterns = std::uint32_t __attribute__((vector_size(64)));
  auto patterns = reinterpret_cast<Patterns>(values);
  if (mode == ConvertMode::Encode) {
    ToGrayCode(patterns);
    return reinterpret_cast<__m512i>(patterns);
  }
  FromGrayCode(patterns);
  return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(values, _mm512_setzero_si512()),
                                reinterpret_cast<__m512i>(patterns));
}

// EightDigits of the SSE4.1 kernel in each lane, from the upper and lower four of the eight
// digits, each below 10^4, in the lane's first 32-bit element (whatever the others hold: only
// that element's work reaches the digits).
constexpr Lanes kReciprocals = [] {
  Lanes bytes{};
  const std::uint16_t words[] = {8389, 5243, 13108, 32768};
  for (int i = 0; i < 32; ++i) {
    bytes[2 * i] = static_cast<char>(words[i % 4] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(words[i % 4] >> 8);
  }
  return bytes;
}();
constexpr Lanes kRestOfShifts = [] {
  Lanes bytes{};
  const std::uint16_t words[] = {1 << 7, 1 << 11, 1 << 13, 1 << 15};
  for (int i = 0; i < 32; ++i) {
    bytes[2 * i] = static_cast<char>(words[i % 4] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(words[i % 4] >> 8);
  }
  return bytes;
}();

[[GRAYCONV_AVX512]] inline __m512i EightDigitsFour(__m512i upper, __m512i lower) {
  const __m512i halves = _mm512_slli_epi64(_mm512_unpacklo_epi16(upper, lower), 2);
  const __m512i pairs = _mm512_unpacklo_epi16(halves, halves);
  const __m512i lanes = _mm512_unpacklo_epi32(pairs, pairs);
  const __m512i quotients =
      _mm512_mulhi_epu16(_mm512_mulhi_epu16(lanes, Load(&kReciprocals)), Load(&kRestOfShifts));
  const __m512i tens = _mm512_slli_epi64(_mm512_mullo_epi16(quotients, _mm512_set1_epi16(10)), 16);
  return _mm512_sub_epi16(quotients, tens);
}

// The two top digits' values of 0 to 21 (the magnitude of a signed 32-bit value is at most 21
// hundred millions): tens at bytes 0 to 21, units at 32 to 53, for one byte permute.
constexpr Lanes kTopDigits = [] {
  Lanes bytes{};
  for (int i = 0; i < 22; ++i) {
    bytes[i] = static_cast<char>(i / 10);
    bytes[32 + i] = static_cast<char>(i % 10);
  }
  return bytes;
}();
// Byte 0 of each lane to bytes 1 and 2, the top digits' places, and 32 added at byte 2.
constexpr Lanes kToTopPlaces = EachLaneBytes(
    {-128, 0, 0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128});
constexpr Lanes kUnitsHalf = EachLaneBytes({0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// Each lane's top two digits, from its value of 0 to 21 in byte 0, at bytes 1 and 2 and 0 at the
// others: by one byte permute from a table.
[[GRAYCONV_AVX512]] inline __m512i TopDigits(__m512i high) {
  const __m512i top_index =
      _mm512_add_epi8(_mm512_shuffle_epi8(high, Load(&kToTopPlaces)), Load(&kUnitsHalf));
  return _mm512_permutexvar_epi8(top_index, Load(&kTopDigits));
}

// A formatted line before its leading places go, as in the SSE4.1 kernel: a place for the sign,
// ten digit places and CR LF at bytes 0 to 12 of each lane.
constexpr Lanes kFrame = EachLaneBytes(
    {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', kCarriageReturn, kLineFeed, 0, 0, 0});

// Four values split for formatting: each lane's magnitude / 10^8 in byte 0 (with 0 in the rest
// of its first 64-bit element), the upper and lower four digits of the rest below 10^8, and its
// sign.
struct FourMagnitudes {
  __m512i sign;
  __m512i high;
  __m512i upper;
  __m512i lower;
};

[[GRAYCONV_AVX512]] inline FourMagnitudes SplitMagnitudes(__m512i values) {
  const __m512i sign = _mm512_srai_epi32(values, 31);
  const __m512i magnitude = _mm512_sub_epi32(_mm512_xor_si512(values, sign), sign);
  // magnitude / 10^8 as magnitude * ceil(2^58 / 10^8) >> 58, exact below 2^32.
  const __m512i high =
      _mm512_srli_epi64(_mm512_mul_epu32(magnitude, _mm512_set1_epi64(0xABCC7712)), 58);
  // magnitude / 10^4 likewise, exact below 2^32: the two halves of the lower eight digits are
  // worked out from it and from the top digits side by side, not one after the other (measured on
  // the form of this kernel that processors without VBMI had: 0.92 to 0.93 of the time a line).
  const __m512i ten_thousands =
      _mm512_srli_epi64(_mm512_mul_epu32(magnitude, _mm512_set1_epi64(0x0D1B71759)), 45);
  const __m512i lower =
      _mm512_sub_epi32(magnitude, _mm512_mul_epu32(ten_thousands, _mm512_set1_epi64(10000)));
  const __m512i upper =
      _mm512_sub_epi32(ten_thousands, _mm512_mul_epu32(high, _mm512_set1_epi64(10000)));
  return {sign, high, upper, lower};
}

// Each lane's text: its bytes, and which of them to keep (from the first significant digit, or
// the place before it for a sign, to the LF).
struct FourTexts {
  __m512i bytes;
  std::uint64_t kept;
};

// The decimal text and CR LF of the value in each lane's first 32-bit element, its places worked
// out as in the SSE4.1 kernel.
[[GRAYCONV_AVX512]] inline FourTexts FormatFour(const FourMagnitudes& split) {
  const __m512i low_digits = _mm512_bslli_epi128(
      _mm512_packus_epi16(EightDigitsFour(split.upper, split.lower), _mm512_setzero_si512()), 3);
  const __m512i places =
      _mm512_add_epi8(_mm512_add_epi8(Load(&kFrame), TopDigits(split.high)), low_digits);

  // The leading zeros of each lane (the sign place and the digit places but the last) and, by
  // the same carry as in reading, the first significant digit after them.
  const std::uint64_t zeros = _mm512_cmpeq_epi8_mask(places, Bytes('0')) & EachLane(0x3FF);
  const std::uint64_t first_digit = (zeros + kLanesLowestByte) & ~zeros;
  const std::uint64_t negative =
      _mm512_movepi8_mask(_mm512_shuffle_epi32(split.sign, _MM_PERM_AAAA));
  const std::uint64_t sign_place = first_digit >> 1 & negative;
  // From the first kept byte to the LF at byte 12, in each lane.
  const std::uint64_t kept = (EachLane(1 << 13) - first_digit) | sign_place;
  return {_mm512_mask_mov_epi8(places, sign_place, Bytes('-')), kept};
}

// Stores the four lines of the values in each lane's first 32-bit element one after another;
// returns where the stored lines end. The kept bytes are packed together by one compress, and
// 64 bytes written.
[[GRAYCONV_AVX512]] inline char* StoreFourLines(char* out, __m512i values) {
  const FourMagnitudes split = SplitMagnitudes(values);
  const FourTexts texts = FormatFour(split);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(texts.kept, texts.bytes));
  return out + _mm_popcnt_u64(texts.kept);
}

// How many lines' room the SSE4.1 kernel is given after four lines are not read here, at first
// and at most: doubled each time four lines are not read again right after it, so that a file
// of lines this kernel does not read (decimal and hexadecimal lines mixed, long lines) pays for a
// try only now and then.
constexpr std::ptrdiff_t kShortestStretch = 16 * kLineRoom;
constexpr std::ptrdiff_t kLongestStretch = 4096 * kLineRoom;
// Each step reads 64 bytes from the first line's start, which is at most the data's end.
static_assert(kPlainLineReach >= 64);

}  // namespace

bool Avx512LinesSupported() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && SimdLinesSupported();
}

namespace {

// Where four lines are not read at once, the SSE4.1 kernel goes on from `at` for a stretch of
// output room, or to the end of the room, and moves `at` on; the stretch doubles for the next
// time. True where it stopped as it stops: at a line that the general way must read, with room
// for a line left, or at the end of the room.
[[GRAYCONV_AVX512]] inline bool ConvertStretch(PlainRun& at, const char* const out_end,
                                               std::ptrdiff_t& stretch, ConvertMode mode) {
  // The SSE4.1 kernel and the rest of the program are built without AVX, and their instructions
  // run slowly while the registers' upper halves are in use (measured: twice the time a line,
  // when an earlier form of this loop ended in a jump to the SSE4.1 kernel, before which the
  // compiler put no vzeroupper of its own).
  _mm256_zeroupper();
  const char* const stretch_end = out_end - at.out > stretch ? at.out + stretch : out_end;
  stretch = std::min(2 * stretch, kLongestStretch);
  at = ConvertPlainLinesSse41(at.line, at.out, stretch_end, mode);
  return stretch_end == out_end || stretch_end - at.out >= kLineRoom;
}

// Four lines at a time, all decimal or all hexadecimal, and, as in the SSE4.1 kernel, each four
// stored one step after they are read, so that one step's reading and the step before's
// formatting run side by side (measured: 0.6 of the SSE4.1 kernel's time a line on decimal lines,
// 0.56 on hexadecimal ones). Where four lines are not read here, the SSE4.1 kernel takes a
// stretch. The two steps are written as a loop within a loop, not as one loop that goes on or
// turns aside (measured on an earlier form of this kernel: 0.96 to 0.97 of the time a line).
[[gnu::target(GRAYCONV_AVX512_TARGET)]] PlainRun ConvertFourAtATime(const char* line, char* out,
                                                                    const char* const out_end,
                                                                    ConvertMode mode) {
  std::ptrdiff_t stretch = kShortestStretch;
  for (;;) {
    bool pending = false;  // values read by the step before, not yet stored; their room is kept
    __m512i pending_values = _mm512_setzero_si512();
    FourLines lines;
    __m512i values;
    while (out_end - out >= 8 * kLineRoom && AlignFourLines(line, lines) &&
           (ReadDecimalLines(lines, values) || ReadHexadecimalLines(lines, values))) {
      if (pending) out = StoreFourLines(out, pending_values);
      pending = true;
      pending_values = TransformFour(values, mode);
      line = lines.next;
      stretch = kShortestStretch;
    }
    if (pending) out = StoreFourLines(out, pending_values);
    PlainRun at{line, out};
    if (ConvertStretch(at, out_end, stretch, mode)) return at;
    line = at.line;
    out = at.out;
  }
}

// A call often comes right after a line that went the general way, and in a file of many such
// lines four lines read at once would rarely pay for the try: each call takes its first lines the
// SSE4.1 way, as for a stretch, and only then four at a time. A shorter first stretch cost more
// than it gained (measured: a fifth more time with room for four lines, where every fifth line
// went the general way, as the SSE4.1 kernel's loop then changes course on every call). It is
// taken here, before the four-line loop, not by it: begun by the loop, the first stretch took
// 1.02 to 1.07 of this time a line where every third or fifth line went the general way.
PlainRun FirstAStretch(const char* line, char* out, const char* const out_end, ConvertMode mode) {
  const char* const first_end = out_end - out > kShortestStretch ? out + kShortestStretch : out_end;
  const PlainRun run = ConvertPlainLinesSse41(line, out, first_end, mode);
  if (first_end == out_end || first_end - run.out >= kLineRoom) return run;
  return ConvertFourAtATime(run.line, run.out, out_end, mode);
}

}  // namespace

PlainRun ConvertPlainLinesAvx512(const char* line, char* out, const char* const out_end,
                                 ConvertMode mode) {
  return FirstAStretch(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
