#include "kernels/plain_lines.h"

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

#include "kernels/lane_tables.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// Four lines at once, one in each 16-byte lane of a 512-bit register. As in the other kernels,
// every function here is compiled for the instructions by the target attribute, one by one, never
// by a flag for the whole file. Moving bytes across lanes and packing them needs VBMI and VBMI2;
// BMI2 shifts by a register's count in one instruction where the older shift takes three.
// Processors with AVX-512 but without VBMI or VBMI2 run the AVX2 kernel, which is faster there.
#define GRAYCONV_LANES_TARGET "avx,avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#define GRAYCONV_LANES gnu::target(GRAYCONV_LANES_TARGET), gnu::always_inline
#define GRAYCONV_LANES_LOOP gnu::target(GRAYCONV_LANES_TARGET)

namespace grayconv {
namespace {

#include "kernels/lanes.h"

using Lanes64 = std::array<char, 64>;

constexpr Lanes64 kByteIndex =
    EachLaneBytes<64>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

// Every byte of lane i chosen from byte i (or from byte 4 + i) of a register's first eight.
constexpr auto kFromLaneByte = [] {
  std::array<Lanes64, 2> selects{};
  for (int i = 0; i < 64; ++i) {
    selects[0][i] = static_cast<char>(i / 16);
    selects[1][i] = static_cast<char>(4 + i / 16);
  }
  return selects;
}();

// The two top digits' values of 0 to 21 (the magnitude of a signed 32-bit value is at most 21
// hundred millions): tens at bytes 0 to 21, units at 32 to 53, for one byte permute.
constexpr Lanes64 kTopDigits = [] {
  Lanes64 bytes{};
  for (int i = 0; i < 22; ++i) {
    bytes[i] = static_cast<char>(i / 10);
    bytes[32 + i] = static_cast<char>(i % 10);
  }
  return bytes;
}();
// Byte 0 of each lane to bytes 1 and 2, the top digits' places, and 32 added at byte 2.
constexpr Lanes64 kToTopPlaces = EachLaneBytes<64>(
    {-128, 0, 0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128});
constexpr Lanes64 kUnitsHalf = EachLaneBytes<64>({0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// The operations of the generic kernel with AVX-512: byte masks are the 64-bit mask registers.
struct Avx512 : HandsToSse41<> {
  using Vec = __m512i;
  using Mask = std::uint64_t;
  static constexpr int kLanes = 4;
  // A call often comes right after a line that went the general way, and in a file of many such
  // lines four lines read at once would rarely pay for the try: each call takes its first lines
  // the SSE4.1 way.
  static constexpr bool kFirstStretchOneLineAtATime = true;

  [[GRAYCONV_LANES]] static Vec Load(const void* at) { return _mm512_loadu_si512(at); }
  template <char c>
  [[GRAYCONV_LANES]] static Vec Set8() {
    return _mm512_set1_epi8(c);
  }
  [[GRAYCONV_LANES]] static Vec Set64(long long v) { return _mm512_set1_epi64(v); }

  template <char c>
  [[GRAYCONV_LANES]] static Mask Equal(Vec bytes) {
    return _mm512_cmpeq_epi8_mask(bytes, Set8<c>());
  }
  [[GRAYCONV_LANES]] static Mask DecimalDigits(Vec bytes) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, Set8<'0'>()), Set8<9>());
  }
  [[GRAYCONV_LANES]] static Vec DigitValues(Vec bytes) {
    return _mm512_subs_epu8(bytes, Set8<'0'>());
  }
  struct HexadecimalDigits {
    Mask digits;
    Vec values;
  };
  [[GRAYCONV_LANES]] static HexadecimalDigits HexDigits(Vec bytes, Mask start) {
    const Vec decimal = _mm512_sub_epi8(bytes, Set8<'0'>());
    const Mask decimals = _mm512_cmple_epu8_mask(decimal, Set8<9>());
    // A letter's value, with the lower-case bit set, less 'a'.
    const Vec letter = _mm512_sub_epi8(_mm512_or_si512(bytes, Set8<0x20>()), Set8<'a'>());
    const Mask letters = _mm512_cmple_epu8_mask(letter, Set8<5>());
    return {decimals | letters,
            _mm512_maskz_mov_epi8(
                ~(start - kLanesLowestByte<Avx512>),
                _mm512_mask_blend_epi8(decimals, _mm512_add_epi8(letter, Set8<10>()), decimal))};
  }
  // The lane's bytes summed, with 1 at its sign.
  [[GRAYCONV_LANES]] static Vec LaneMinus(Vec, Mask minus) {
    const Vec sign_bytes = _mm512_maskz_mov_epi8(minus, Set8<1>());
    const Vec halves = _mm512_sad_epu8(sign_bytes, Vec{});
    return _mm512_add_epi64(halves, _mm512_bsrli_epi128(halves, 8));
  }
  // The first 64-bit element of each lane: where a lane's number is.
  static constexpr __mmask8 kLanesFirstElement = 0x55;
  [[GRAYCONV_LANES]] static bool AnyLaneAbove(Vec a, Vec b) {
    return (_mm512_cmpgt_epu64_mask(a, b) & kLanesFirstElement) != 0;
  }
  [[GRAYCONV_LANES]] static bool AnyLaneOver32Bits(Vec v) {
    return (_mm512_test_epi64_mask(v, Set64(static_cast<long long>(0xFFFFFFFF00000000))) &
            kLanesFirstElement) != 0;
  }
  [[GRAYCONV_LANES]] static Vec KeepPositive(Vec values, Vec decoded) {
    return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(values, Vec{}), decoded);
  }

  GRAYCONV_LANE_OPERATIONS(_mm512)
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesLeft(Vec v) {
    return _mm512_bslli_epi128(v, n);
  }

  // Takes the four lines from `line` on when all four end in the 64 bytes from there and have 1
  // to 16 bytes before their line ends. Where each line's bytes end (before a CR) less 16, and
  // where they start, go one byte each into one word, from which two byte permutes fill the lanes.
  [[GRAYCONV_LANES]] static bool Align(const char* line, AlignedLines<Avx512>& lines) {
    const Vec window = Load(line);
    Mask feeds = Equal<kLineFeed>(window);
    // A CR right before a line feed at byte f shows at bit f here.
    const Mask crs_before = Equal<kCarriageReturn>(window) << 1;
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
    const Vec bound_bytes =
        _mm512_castsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(bounds)));
    const Vec from = _mm512_add_epi8(_mm512_permutexvar_epi8(Load(&kFromLaneByte[0]), bound_bytes),
                                     Load(&kByteIndex));
    const Vec starts = _mm512_permutexvar_epi8(Load(&kFromLaneByte[1]), bound_bytes);
    lines.in_line = _mm512_cmpge_epi8_mask(from, starts);
    lines.bytes = _mm512_maskz_permutexvar_epi8(lines.in_line, from, window);
    return true;
  }

  // Each lane's top two digits, from its value of 0 to 21 in byte 0, at bytes 1 and 2 and 0 at
  // the others: by one byte permute from a table.
  [[GRAYCONV_LANES]] static Vec TopDigits(Vec high) {
    const Vec top_index =
        _mm512_add_epi8(_mm512_shuffle_epi8(high, Load(&kToTopPlaces)), Load(&kUnitsHalf));
    return _mm512_permutexvar_epi8(top_index, Load(&kTopDigits));
  }

  // Stores the four lines one after another; returns where they end. The kept bytes of each lane
  // (from the first significant digit, or the place before it for a sign, to the LF) are packed
  // together by one compress, and 64 bytes written.
  [[GRAYCONV_LANES]] static char* StoreLines(char* out, const SplitValues<Avx512>& split) {
    const Vec places = FormatPlaces<Avx512>(split);
    const LineBytes<Avx512> line = KeptBytes<Avx512>(
        places, _mm512_movepi8_mask(_mm512_shuffle_epi32(split.sign, _MM_PERM_AAAA)));
    const Vec text = _mm512_mask_mov_epi8(places, line.sign_place, Set8<'-'>());
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(line.kept, text));
    return out + _mm_popcnt_u64(line.kept);
  }
};

}  // namespace

PlainRun ConvertPlainLinesAvx512(const char* line, char* out, const char* const out_end,
                                 ConvertMode mode) {
  return ConvertPlainLinesInLanes<Avx512>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
