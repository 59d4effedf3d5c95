#include "converter/plain_lines.h"

#if defined(__x86_64__) && !defined(_WIN32)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "converter/line_shuffles.h"
#include "converter/line_syntax.h"
#include "converter/number_text.h"

// The AVX-512 kernel's way of reading four lines at once, two at a time in a 256-bit register,
// for the many processors with AVX2 but without AVX-512 or without its VBMI and VBMI2. As in the
// SSE4.1 kernel, every function here that uses the instructions is compiled for them by the target
// attribute, one by one, never by a flag for the whole file.
#define GRAYCONV_AVX2_TARGET "avx,avx2,bmi,bmi2"
#define GRAYCONV_AVX2 gnu::target(GRAYCONV_AVX2_TARGET), gnu::always_inline

namespace grayconv {
namespace {

// Two lines are worked on at once, one in each 16-byte lane of a 256-bit register; byte masks
// of the whole register are 32-bit words with a lane's bytes at 16 bits of their own.
constexpr std::uint32_t EachLane(std::uint32_t lane_bits) { return lane_bits | lane_bits << 16; }
constexpr std::uint32_t kLanesLowestByte = EachLane(1);
constexpr std::uint32_t kLanesLastByte = EachLane(1 << 15);

// The same 16 bytes in each lane, as one 32-byte constant: loaded whole, so no broadcast.
using Lanes = std::array<char, 32>;
constexpr Lanes EachLaneBytes(const std::array<char, 16>& lane) {
  Lanes bytes{};
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<char>(lane[i % 16]);
  return bytes;
}

[[GRAYCONV_AVX2]] inline __m256i Load(const void* at) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// Two 16-byte rows into the two lanes.
[[GRAYCONV_AVX2]] inline __m256i LoadLanes(const void* first, const void* second) {
  return _mm256_loadu2_m128i(static_cast<const __m128i*>(second),
                             static_cast<const __m128i*>(first));
}

// Every byte `c`, read from memory by the instruction that uses it. Left to itself, the compiler
// builds each such constant anew inside the loop from a general register, in three instructions,
// and folds a load from a table of them back into the same; an empty asm statement hides which
// constant the address holds, so it stays a load, and the address is worked out once before the
// loop (measured: 0.93 to 0.95 of the time a line). The AVX-512 kernel keeps its broadcasts,
// which take one instruction fewer there: the same change measured slower in its former form for
// processors without VBMI.
template <char c>
inline constexpr Lanes kEveryByte = [] {
  Lanes bytes{};
  bytes.fill(c);
  return bytes;
}();

template <char c>
[[GRAYCONV_AVX2]] inline __m256i Bytes() {
  const void* at = &kEveryByte<c>;
  asm("" : "+r"(at));
  return Load(at);
}

[[GRAYCONV_AVX2]] inline std::uint32_t Mask(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

template <char c>
[[GRAYCONV_AVX2]] inline std::uint32_t BytesEqual(__m256i bytes) {
  return Mask(_mm256_cmpeq_epi8(bytes, Bytes<c>()));
}

// Bytes whose value is at most `limit`, as a vector of all-ones bytes: no unsigned compare in
// AVX2, but the minimum of the two is the byte itself just then.
template <char limit>
[[GRAYCONV_AVX2]] inline __m256i AtMost(__m256i bytes) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, Bytes<limit>()), bytes);
}

// Two lines, each right-aligned in its lane with 0 in front: `in_line` marks each line's bytes
// before its line end (and CR), `next` is where the line after the second starts.
struct TwoLines {
  __m256i bytes;
  std::uint32_t in_line;
  const char* next;
};

// A lane's last `length` bytes, for a length of 0 to 16 (any mask for more, which is dropped).
inline std::uint32_t LastBytes(unsigned length) { return 0xFFFF0000u >> (length & 31) & 0xFFFF; }

// Takes the two lines from `line` on when both end in the 32 bytes from there and have 1 to 16
// bytes before their line ends.
[[GRAYCONV_AVX2]] inline bool AlignTwoLines(const char* line, TwoLines& lines) {
  const __m256i window = Load(line);
  const std::uint32_t feeds = BytesEqual<kLineFeed>(window);
  // A CR right before a line feed at byte f shows at bit f here.
  const std::uint64_t crs_before = std::uint64_t{BytesEqual<kCarriageReturn>(window)} << 1;
  const auto first_feed = static_cast<unsigned>(_tzcnt_u32(feeds));              // 32 for none
  const auto second_feed = static_cast<unsigned>(_tzcnt_u32(_blsr_u32(feeds)));  // the same
  const unsigned first_length = first_feed - static_cast<unsigned>(crs_before >> first_feed & 1);
  const unsigned second_start = first_feed + 1;
  const unsigned second_length =
      second_feed - static_cast<unsigned>(crs_before >> second_feed & 1) - second_start;
  if (((first_length - 1) | (second_length - 1)) >= 16 || second_feed >= 32) return false;

  const __m256i rows = LoadLanes(line, line + second_start);
  const __m256i align = LoadLanes(&kAlignRight[first_length], &kAlignRight[second_length]);
  lines = {_mm256_shuffle_epi8(rows, align),
           LastBytes(first_length) | LastBytes(second_length) << 16, line + second_feed + 1};
  return true;
}

// The forms are checked on masks of both lanes at once, as in the AVX-512 kernel: the bytes
// before a line and its leading spaces are its fill, and adding 1 at each lane's lowest byte
// carries through the fill and stops at the first byte after it, which may be a sign. Every check
// that uses such a carry also asks that each lane end in a digit, and no lane that does is all
// fill: where all checks pass, no carry or borrow crossed into the next lane.
struct NumberStart {
  std::uint32_t minus;  // each lane's first byte after its fill where it is "-"
  std::uint32_t after;  // the byte after an optional sign there
};

[[GRAYCONV_AVX2]] inline NumberStart FindNumberStart(const TwoLines& lines) {
  const std::uint32_t fill = ~lines.in_line | BytesEqual<' '>(lines.bytes);
  const std::uint32_t sign = (fill + kLanesLowestByte) & ~fill;
  const std::uint32_t minus = sign & BytesEqual<'-'>(lines.bytes);
  const std::uint32_t plus = sign & BytesEqual<'+'>(lines.bytes);
  return {minus, sign + (minus | plus)};
}

// Whether every byte of each lane from its bit in `first` on is marked in `bytes`, the last
// byte too.
inline bool EveryLaneEndsIn(std::uint32_t bytes, std::uint32_t first) {
  return (((bytes & kLanesLastByte) ^ kLanesLastByte) | ~(bytes | (first - kLanesLowestByte))) == 0;
}

// 1 in the first 64-bit element of each lane whose line is read as negative. In a line that is
// read, a "-" can stand only at its sign: every other byte of the line is a space or a digit.
[[GRAYCONV_AVX2]] inline __m256i LaneMinus(__m256i bytes) {
  const __m256i minus_bytes = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, Bytes<'-'>()), Bytes<1>());
  const __m256i halves = _mm256_sad_epu8(minus_bytes, _mm256_setzero_si256());
  return _mm256_add_epi64(halves, _mm256_srli_si256(halves, 8));
}

// The 32-bit value of each lane's magnitude: "-" negates modulo 2^32, as in SignedValue.
[[GRAYCONV_AVX2]] inline __m256i SignedValues(__m256i magnitude, __m256i lane_minus) {
  return _mm256_add_epi64(
      _mm256_xor_si256(magnitude, _mm256_sub_epi64(_mm256_setzero_si256(), lane_minus)),
      lane_minus);
}

// The first 64-bit element of each lane, as movemask_pd shows it.
constexpr int kLanesFirstElement = 0b0101;

// Reads the two lines when each is a decimal number in range: spaces, an optional sign, digits.
// Each lane's first 64-bit element gets its line's 32-bit value in its low half.
[[GRAYCONV_AVX2]] inline bool ReadDecimalLines(const TwoLines& lines, __m256i& values) {
  const std::uint32_t digits = Mask(AtMost<9>(_mm256_sub_epi8(lines.bytes, Bytes<'0'>())));
  const NumberStart number = FindNumberStart(lines);
  if (!EveryLaneEndsIn(digits, number.after)) return false;

  // The digits joined as in the SSE4.1 kernel: ten times each first digit plus the second, a
  // hundred times, ten thousand times, then the two halves of eight digits.
  const __m256i digit_values = _mm256_subs_epu8(lines.bytes, Bytes<'0'>());  // 0 before the digits
  const __m256i pairs = _mm256_maddubs_epi16(digit_values, _mm256_set1_epi16(10 | 1 << 8));
  const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(100 | 1 << 16));
  const __m256i eights =
      _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), _mm256_set1_epi32(10000 | 1 << 16));
  const __m256i magnitude = _mm256_add_epi64(
      _mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(eights, 32));
  const __m256i lane_minus = LaneMinus(lines.bytes);
  const __m256i out_of_range =
      _mm256_cmpgt_epi64(magnitude, _mm256_add_epi64(lane_minus, _mm256_set1_epi64x(0x7FFFFFFF)));
  if ((_mm256_movemask_pd(_mm256_castsi256_pd(out_of_range)) & kLanesFirstElement) != 0)
    return false;
  values = SignedValues(magnitude, lane_minus);
  return true;
}

// Reversing the bytes of each 64-bit element.
constexpr Lanes kReverseEight =
    EachLaneBytes({7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8});

// Reads the two lines when each is a hexadecimal number of 32 bits at most: spaces, an optional
// sign, a prefix ("$", "x", "X", "0x" or "0X"), then digits (at most 15, as 16 bytes hold).
[[GRAYCONV_AVX2]] inline bool ReadHexadecimalLines(const TwoLines& lines, __m256i& values) {
  const __m256i bytes = lines.bytes;
  const __m256i decimal = _mm256_sub_epi8(bytes, Bytes<'0'>());
  const __m256i is_decimal = AtMost<9>(decimal);
  // A letter's value, with the lower-case bit set, less 'a'.
  const __m256i lower = _mm256_or_si256(bytes, Bytes<0x20>());
  const __m256i letter = _mm256_sub_epi8(lower, Bytes<'a'>());
  const __m256i is_digit = _mm256_or_si256(is_decimal, AtMost<5>(letter));
  const std::uint32_t digits = Mask(is_digit);
  const std::uint32_t xs = BytesEqual<'x'>(lower);
  const std::uint32_t prefix_ends = xs | BytesEqual<'$'>(bytes);
  const std::uint32_t zeros = BytesEqual<'0'>(bytes);

  const NumberStart number = FindNumberStart(lines);
  const std::uint32_t one_byte = number.after & prefix_ends;
  // An x at a lane's first byte is no second byte of a prefix in the lane before.
  const std::uint32_t two_bytes = number.after & zeros & (xs >> 1 & ~kLanesLastByte);
  const std::uint32_t digits_start = one_byte << 1 | two_bytes << 2;
  if ((one_byte | two_bytes) != number.after || !EveryLaneEndsIn(digits, digits_start))
    return false;

  // The digits' values, 0 at every other byte, joined by one multiply-add into bytes, which read
  // backwards are each lane's value. Before a lane's digits, only the 0 of a "0x" is a digit.
  const __m256i nibbles = _mm256_and_si256(
      is_digit, _mm256_blendv_epi8(_mm256_add_epi8(letter, Bytes<10>()), decimal, is_decimal));
  const __m256i pairs = _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(16 | 1 << 8));
  const __m256i pattern =
      _mm256_shuffle_epi8(_mm256_packus_epi16(pairs, pairs), Load(&kReverseEight));
  const __m256i within_32_bits = _mm256_cmpeq_epi64(
      _mm256_and_si256(pattern, _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000))),
      _mm256_setzero_si256());
  if ((~_mm256_movemask_pd(_mm256_castsi256_pd(within_32_bits)) & kLanesFirstElement) != 0)
    return false;
  values = SignedValues(pattern, LaneMinus(bytes));
  return true;
}

// Transform of the value in each 32-bit element, as BinToGray and GrayToBin do it.
[[GRAYCONV_AVX2]] inline __m256i TransformTwo(__m256i values, ConvertMode mode) {
  using Patterns = std::uint32_t __attribute__((vector_size(32)));
  auto patterns = reinterpret_cast<Patterns>(values);
  if (mode == ConvertMode::Encode) {
    ToGrayCode(patterns);
    return reinterpret_cast<__m256i>(patterns);
  }
  FromGrayCode(patterns);
  return _mm256_and_si256(_mm256_cmpgt_epi32(values, _mm256_setzero_si256()),
                          reinterpret_cast<__m256i>(patterns));
}

// EightDigits of the SSE4.1 kernel in each lane, from the upper and lower four of the eight
// digits, each below 10^4, in the lane's first 32-bit element.
[[GRAYCONV_AVX2]] inline __m256i EightDigitsTwo(__m256i upper, __m256i lower) {
  const __m256i halves = _mm256_slli_epi64(_mm256_unpacklo_epi16(upper, lower), 2);
  const __m256i pairs = _mm256_unpacklo_epi16(halves, halves);
  const __m256i lanes = _mm256_unpacklo_epi32(pairs, pairs);
  const __m256i quotients = _mm256_mulhi_epu16(
      _mm256_mulhi_epu16(
          lanes, _mm256_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768, 8389, 5243,
                                   13108, -32768, 8389, 5243, 13108, -32768)),
      _mm256_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7,
                        1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
  const __m256i tens = _mm256_slli_epi64(_mm256_mullo_epi16(quotients, _mm256_set1_epi16(10)), 16);
  return _mm256_sub_epi16(quotients, tens);
}

// Bytes 0 and 1 of each lane to bytes 1 and 2.
constexpr Lanes kTensAndUnitsToTopPlaces = EachLaneBytes(
    {-128, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128});

// Each lane's top two digits, from its value of 0 to 21 in byte 0, at bytes 1 and 2 and 0 at
// the others: the tens as the value * 6554 >> 16 (exact below 2^14), the units what is left.
[[GRAYCONV_AVX2]] inline __m256i TopDigits(__m256i high) {
  const __m256i tens = _mm256_mulhi_epu16(high, _mm256_set1_epi16(6554));
  const __m256i units = _mm256_sub_epi16(high, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  return _mm256_shuffle_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(units, 8)),
                             Load(&kTensAndUnitsToTopPlaces));
}

// A formatted line before its leading places go, as in the SSE4.1 kernel: a place for the sign,
// ten digit places and CR LF at bytes 0 to 12 of each lane.
constexpr Lanes kFrame = EachLaneBytes(
    {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', kCarriageReturn, kLineFeed, 0, 0, 0});
// What turns a '0' at a lane's first byte into '-'.
constexpr Lanes kZeroToMinus =
    EachLaneBytes({'0' ^ '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// Stores the two lines of the values in each lane's first 32-bit element one after another,
// writing 16 bytes from each line's start; returns where the stored lines end.
[[GRAYCONV_AVX2]] inline char* StoreTwoLines(char* out, __m256i values) {
  const __m256i sign = _mm256_srai_epi32(values, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(values, sign), sign);
  // magnitude / 10^8 as magnitude * ceil(2^58 / 10^8) >> 58, exact below 2^32.
  const __m256i high =
      _mm256_srli_epi64(_mm256_mul_epu32(magnitude, _mm256_set1_epi64x(0xABCC7712)), 58);
  // magnitude / 10^4 likewise, exact below 2^32: the two halves of the lower eight digits are
  // worked out from it and from the top digits side by side, not one after the other (measured:
  // 0.93 of the time a line).
  const __m256i ten_thousands =
      _mm256_srli_epi64(_mm256_mul_epu32(magnitude, _mm256_set1_epi64x(0x0D1B71759)), 45);
  const __m256i lower =
      _mm256_sub_epi32(magnitude, _mm256_mul_epu32(ten_thousands, _mm256_set1_epi64x(10000)));
  const __m256i upper =
      _mm256_sub_epi32(ten_thousands, _mm256_mul_epu32(high, _mm256_set1_epi64x(10000)));
  const __m256i low_digits = _mm256_slli_si256(
      _mm256_packus_epi16(EightDigitsTwo(upper, lower), _mm256_setzero_si256()), 3);
  const __m256i places =
      _mm256_add_epi8(_mm256_add_epi8(Load(&kFrame), TopDigits(high)), low_digits);

  // The leading zeros of each lane (the sign place and the digit places but the last) and, by
  // the same carry as in reading, the first significant digit after them: the text's length is
  // the places from there on, one more for a sign.
  const std::uint32_t zeros = BytesEqual<'0'>(places) & EachLane(0x3FF);
  const std::uint32_t first_digit = (zeros + kLanesLowestByte) & ~zeros;
  const auto negative = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(sign)));
  const unsigned first_length =
      kSignAndDigitPlaces - static_cast<unsigned>(_tzcnt_u32(first_digit)) + (negative & 1);
  const unsigned second_length = kSignAndDigitPlaces + 16 -
                                 static_cast<unsigned>(_tzcnt_u32(first_digit & 0xFFFF0000)) +
                                 (negative >> 4 & 1);
  const __m256i drop = LoadLanes(&kDropLeading[first_length], &kDropLeading[second_length]);
  const __m256i minus = _mm256_and_si256(_mm256_shuffle_epi32(sign, 0), Load(&kZeroToMinus));
  const __m256i text = _mm256_xor_si256(_mm256_shuffle_epi8(places, drop), minus);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(text));
  out += first_length + 2;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(text, 1));
  return out + second_length + 2;
}

// How many lines' room the SSE4.1 kernel is given after two lines are not read here, at first
// and at most: doubled each time two lines are not read again right after it.
constexpr std::ptrdiff_t kShortestStretch = 16 * kLineRoom;
constexpr std::ptrdiff_t kLongestStretch = 4096 * kLineRoom;
// Each step reads 32 bytes from the first line's start, which is at most the data's end, and 16
// from the second line's start only when both line feeds lie in the data: nothing beyond 32 bytes
// past the data's end.
static_assert(kPlainLineReach >= 32);

// Two lines at a time, both decimal or both hexadecimal, each pair stored one step after it is
// read, as in the other kernels. Where two lines are not read here, the SSE4.1 kernel takes a
// stretch. Unlike the AVX-512 kernel, each call starts two at a time from its first line: a pair
// tried and not read costs little here (measured against the SSE4.1 kernel, in files where every
// fifth line goes the general way: 0.87 to 0.92 of its time so, 1.01 to 1.03 with a first stretch
// the SSE4.1 way; every third line, 1.01 to 1.02 either way; only where every other line does,
// 1.13 to 1.16 against 1.03 to 1.04). The loop's two steps are written as a loop within a loop,
// not as one loop that goes on or turns aside (measured: 0.96 to 0.97 of the time a line).
[[gnu::target(GRAYCONV_AVX2_TARGET)]] PlainRun ConvertTwoAtATime(const char* line, char* out,
                                                                 const char* const out_end,
                                                                 ConvertMode mode) {
  std::ptrdiff_t stretch = kShortestStretch;
  for (;;) {
    bool pending = false;  // values read by the step before, not yet stored; their room is kept
    __m256i pending_values = _mm256_setzero_si256();
    TwoLines lines;
    __m256i values;
    while (out_end - out >= 4 * kLineRoom && AlignTwoLines(line, lines) &&
           (ReadDecimalLines(lines, values) || ReadHexadecimalLines(lines, values))) {
      if (pending) out = StoreTwoLines(out, pending_values);
      pending = true;
      pending_values = TransformTwo(values, mode);
      line = lines.next;
      stretch = kShortestStretch;
    }
    if (pending) out = StoreTwoLines(out, pending_values);
    // The SSE4.1 kernel is built without AVX, and its instructions run slowly while the
    // registers' upper halves are in use.
    _mm256_zeroupper();
    const char* const stretch_end = out_end - out > stretch ? out + stretch : out_end;
    stretch = std::min(2 * stretch, kLongestStretch);
    const PlainRun at = ConvertPlainLinesSse41(line, out, stretch_end, mode);
    if (stretch_end == out_end || stretch_end - at.out >= kLineRoom) return at;
    line = at.line;
    out = at.out;
  }
}

}  // namespace

bool Avx2LinesSupported() noexcept {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && SimdLinesSupported();
}

PlainRun ConvertPlainLinesAvx2(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  return ConvertTwoAtATime(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
