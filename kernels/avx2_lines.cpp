#include "kernels/plain_lines.h"

#if defined(__x86_64__) && !defined(_WIN32)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/lane_tables.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// Two lines at once, one in each 16-byte lane of a 256-bit register, for the processors with AVX2
// that cannot run the AVX-512 kernel. Every function here is compiled for the instructions by the
// target attribute, one by one, never by a flag for the whole file: an inline function of a
// header compiled here with such a flag could be the copy that the linker keeps for the whole
// program, and stop it on a processor without them.
#define GRAYCONV_LANES_TARGET "avx,avx2,bmi,bmi2"
#define GRAYCONV_LANES gnu::target(GRAYCONV_LANES_TARGET), gnu::always_inline
#define GRAYCONV_LANES_LOOP gnu::target(GRAYCONV_LANES_TARGET)

namespace grayconv {
namespace {

#include "kernels/lanes.h"

using Lanes32 = std::array<char, 32>;

template <char c>
inline constexpr Lanes32 kEveryByte = [] {
  Lanes32 bytes{};
  bytes.fill(c);
  return bytes;
}();

// Bytes 0 and 1 of each lane to bytes 1 and 2.
constexpr Lanes32 kTensAndUnitsToTopPlaces = EachLaneBytes<32>(
    {-128, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128});
// What turns a '0' at a lane's first byte into '-'.
constexpr Lanes32 kZeroToMinus =
    EachLaneBytes<32>({'0' ^ '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// The operations of the generic kernel with AVX2; byte masks are 32-bit words, and the processor
// has no unsigned compare and no byte permute across lanes.
struct Avx2 : HandsToSse41<> {
  using Vec = __m256i;
  using Mask = std::uint32_t;
  static constexpr int kLanes = 2;
  // A pair tried and not read costs little here, so each call starts two at a time.
  static constexpr bool kFirstStretchOneLineAtATime = false;

  [[GRAYCONV_LANES]] static Vec Load(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
  }
  // Two 16-byte rows into the two lanes.
  [[GRAYCONV_LANES]] static Vec LoadLanes(const void* first, const void* second) {
    return _mm256_loadu2_m128i(static_cast<const __m128i*>(second),
                               static_cast<const __m128i*>(first));
  }
  // Every byte `c`, read from memory by the instruction that uses it: left to itself, the compiler
  // builds each such constant anew inside the loop in three instructions, and an empty asm
  // statement hides which constant the address holds, so that it stays a load.
  template <char c>
  [[GRAYCONV_LANES]] static Vec Set8() {
    const void* at = &kEveryByte<c>;
    asm("" : "+r"(at));
    return Load(at);
  }
  [[GRAYCONV_LANES]] static Vec Set64(long long v) { return _mm256_set1_epi64x(v); }

  [[GRAYCONV_LANES]] static Mask MaskOf(Vec bytes) {
    return static_cast<Mask>(_mm256_movemask_epi8(bytes));
  }
  template <char c>
  [[GRAYCONV_LANES]] static Mask Equal(Vec bytes) {
    return MaskOf(_mm256_cmpeq_epi8(bytes, Set8<c>()));
  }
  // Bytes whose value is at most `limit`, as all-ones bytes: the minimum of the two is the byte
  // itself just then.
  template <char limit>
  [[GRAYCONV_LANES]] static Vec AtMost(Vec bytes) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, Set8<limit>()), bytes);
  }
  [[GRAYCONV_LANES]] static Mask DecimalDigits(Vec bytes) {
    return MaskOf(AtMost<9>(_mm256_sub_epi8(bytes, Set8<'0'>())));
  }
  [[GRAYCONV_LANES]] static Vec DigitValues(Vec bytes) {
    return _mm256_subs_epu8(bytes, Set8<'0'>());
  }
  struct HexadecimalDigits {
    Mask digits;
    Vec values;
  };
  // Only the 0 of a "0x" is a digit before a lane's digits, and adds nothing.
  [[GRAYCONV_LANES]] static HexadecimalDigits HexDigits(Vec bytes, Mask) {
    const Vec decimal = _mm256_sub_epi8(bytes, Set8<'0'>());
    const Vec is_decimal = AtMost<9>(decimal);
    // A letter's value, with the lower-case bit set, less 'a'.
    const Vec letter = _mm256_sub_epi8(_mm256_or_si256(bytes, Set8<0x20>()), Set8<'a'>());
    const Vec is_digit = _mm256_or_si256(is_decimal, AtMost<5>(letter));
    return {MaskOf(is_digit),
            _mm256_and_si256(is_digit, _mm256_blendv_epi8(_mm256_add_epi8(letter, Set8<10>()),
                                                          decimal, is_decimal))};
  }
  // In a line that is read, a "-" can stand only at its sign.
  [[GRAYCONV_LANES]] static Vec LaneMinus(Vec bytes, Mask) {
    const Vec minus_bytes = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, Set8<'-'>()), Set8<1>());
    const Vec halves = _mm256_sad_epu8(minus_bytes, Vec{});
    return _mm256_add_epi64(halves, _mm256_srli_si256(halves, 8));
  }
  // The first 64-bit element of each lane, as movemask_pd shows it.
  static constexpr int kLanesFirstElement = 0b0101;
  [[GRAYCONV_LANES]] static bool AnyLaneAbove(Vec a, Vec b) {
    return (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(a, b))) &
            kLanesFirstElement) != 0;
  }
  [[GRAYCONV_LANES]] static bool AnyLaneOver32Bits(Vec v) {
    const Vec within = _mm256_cmpeq_epi64(
        _mm256_and_si256(v, Set64(static_cast<long long>(0xFFFFFFFF00000000))), Vec{});
    return (~_mm256_movemask_pd(_mm256_castsi256_pd(within)) & kLanesFirstElement) != 0;
  }
  [[GRAYCONV_LANES]] static Vec KeepPositive(Vec values, Vec decoded) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(values, Vec{}), decoded);
  }

  GRAYCONV_LANE_OPERATIONS(_mm256)
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesLeft(Vec v) {
    return _mm256_bslli_epi128(v, n);
  }

  // A lane's last `length` bytes, for a length of 0 to 16 (any mask for more, which is dropped).
  static Mask LastBytes(unsigned length) { return 0xFFFF0000u >> (length & 31) & 0xFFFF; }

  // Takes the two lines from `line` on when both end in the 32 bytes from there and have 1 to 16
  // bytes before their line ends: each row loaded into its lane and aligned by a shuffle.
  [[GRAYCONV_LANES]] static bool Align(const char* line, AlignedLines<Avx2>& lines) {
    const Vec window = Load(line);
    const Mask feeds = Equal<kLineFeed>(window);
    // A CR right before a line feed at byte f shows at bit f here.
    const std::uint64_t crs_before = std::uint64_t{Equal<kCarriageReturn>(window)} << 1;
    const auto first_feed = static_cast<unsigned>(_tzcnt_u32(feeds));              // 32 for none
    const auto second_feed = static_cast<unsigned>(_tzcnt_u32(_blsr_u32(feeds)));  // the same
    const unsigned first_length = first_feed - static_cast<unsigned>(crs_before >> first_feed & 1);
    const unsigned second_start = first_feed + 1;
    const unsigned second_length =
        second_feed - static_cast<unsigned>(crs_before >> second_feed & 1) - second_start;
    if (((first_length - 1) | (second_length - 1)) >= 16 || second_feed >= 32) return false;

    const Vec rows = LoadLanes(line, line + second_start);
    const Vec align = LoadLanes(&kAlignRight[first_length], &kAlignRight[second_length]);
    lines = {_mm256_shuffle_epi8(rows, align),
             LastBytes(first_length) | LastBytes(second_length) << 16, line + second_feed + 1};
    return true;
  }

  // Each lane's top two digits, from its value of 0 to 21 in byte 0, at bytes 1 and 2 and 0 at
  // the others: the tens as the value * 6554 >> 16 (exact below 2^14), the units what is left.
  [[GRAYCONV_LANES]] static Vec TopDigits(Vec high) {
    const Vec tens = _mm256_mulhi_epu16(high, _mm256_set1_epi16(6554));
    const Vec units = _mm256_sub_epi16(high, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    return _mm256_shuffle_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(units, 8)),
                               Load(&kTensAndUnitsToTopPlaces));
  }

  // Stores the two lines one after another, writing 16 bytes from each line's start; returns
  // where they end. The leading zeros of each lane (the sign place and the digit places but the
  // last) and, by the same carry as in reading, the first significant digit after them give the
  // text's length; a shuffle chosen by it drops the places before.
  [[GRAYCONV_LANES]] static char* StoreLines(char* out, const SplitValues<Avx2>& split) {
    const Vec places = FormatPlaces<Avx2>(split);
    const Mask zeros = Equal<'0'>(places) & EachLane<Avx2>(0x3FF);
    const Mask first_digit = ~zeros & (zeros + kLanesLowestByte<Avx2>);
    const auto negative =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(split.sign)));
    const unsigned first_length =
        kSignAndDigitPlaces - static_cast<unsigned>(_tzcnt_u32(first_digit)) + (negative & 1);
    const unsigned second_length = kSignAndDigitPlaces + 16 -
                                   static_cast<unsigned>(_tzcnt_u32(first_digit & 0xFFFF0000)) +
                                   (negative >> 4 & 1);
    const Vec drop = LoadLanes(&kDropLeading[first_length], &kDropLeading[second_length]);
    const Vec minus = _mm256_and_si256(_mm256_shuffle_epi32(split.sign, 0), Load(&kZeroToMinus));
    const Vec text = _mm256_xor_si256(_mm256_shuffle_epi8(places, drop), minus);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(text));
    out += first_length + 2;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(text, 1));
    return out + second_length + 2;
  }
};

}  // namespace

PlainRun ConvertPlainLinesAvx2(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  return ConvertPlainLinesInLanes<Avx2>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
