#include "kernels/plain_lines.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernels/byte_mask.h"
#include "kernels/lane_tables.h"
#include "text/decimal_places.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// Two lines at once, one in each 16-byte lane of a 256-bit register, for the processors with AVX2
// that cannot run the AVX-512 kernel. The processor has no unsigned compare and no byte permute
// across lanes: each lane's line is loaded from its start, and each is stored by a shuffle of its
// own.
#define GRAYCONV_LANES_TARGET "avx,avx2,bmi,bmi2"

namespace grayconv {
namespace {

#include "kernels/x86_lanes.h"

template <char c>
inline constexpr auto kEveryByte = [] {
  std::array<char, 32> bytes{};
  bytes.fill(c);
  return bytes;
}();

struct Avx2 : HandsToSse41<> {
  using Vec = __m256i;
  using Mask = ByteMask<32>;
  static constexpr int kLanes = 2;
  static constexpr int kRegistersAStep = 1;
  static constexpr bool kAlignByPermute = false;
  static constexpr bool kStoreByCompress = false;
  static constexpr bool kWordSteps = false;
  // Each call tries two at a time from its first line on (doc/performance.md weighs this against
  // a first stretch the SSE4.1 way).
  static constexpr bool kFirstStretchOneAtATime = false;

  [[GRAYCONV_LANES]] static Vec Load(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
  }
  [[GRAYCONV_LANES]] static Vec LoadLanes(const std::array<const void*, 2>& at) {
    return _mm256_loadu2_m128i(static_cast<const __m128i*>(at[1]),
                               static_cast<const __m128i*>(at[0]));
  }
  template <int lane>
  [[GRAYCONV_LANES]] static void StoreLane(char* at, Vec v) {
    if constexpr (lane == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(v));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_extracti128_si256(v, 1));
    }
  }
  template <int lane>
  [[GRAYCONV_LANES]] static std::uint32_t LaneFirst32(Vec v) {
    return static_cast<std::uint32_t>(_mm256_extract_epi32(v, 4 * lane));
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

  GRAYCONV_X86_REGISTER_FLAGS(_mm256)
  [[GRAYCONV_LANES]] static unsigned Above64(Vec a, Vec b) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(a, b))));
  }
  [[GRAYCONV_LANES]] static Vec LaneSums(Vec v) {
    const Vec halves = _mm256_sad_epu8(v, Vec{});
    return _mm256_add_epi64(halves, _mm256_bsrli_epi128(halves, 8));
  }
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesUp(Vec v) {
    return _mm256_bslli_epi128(v, n);
  }
  [[GRAYCONV_LANES]] static Vec EachLaneFirst32(Vec v) { return _mm256_shuffle_epi32(v, 0); }
  GRAYCONV_X86_OPERATIONS(_mm256)
};

}  // namespace

PlainRun ConvertPlainLinesAvx2(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  return ConvertInLanes<Avx2>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
