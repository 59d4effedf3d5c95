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

// One line a 128-bit register, two registers a step: the line feeds of the 32 bytes from a step's
// first line on, as one mask, give both lines' ends, so the next step's start waits on one load
// and mask, not on every line's; and a fixed two lines a step keeps the loop's branches
// predictable, each falling the same way on every plain line. Each register is read as decimal or
// hexadecimal on its own. A line that no step reads (one of more than 16 bytes, one that is not a
// number, the last of the data) it takes itself, alone, as a step of one line or by ReadPlainLine:
// so a kernel that hands this one a bounded room stops early only at lines that neither reads.
#define GRAYCONV_LANES_TARGET "ssse3,sse4.1"

namespace grayconv {
namespace {

#include "kernels/x86_lanes.h"

struct Sse41 : OneLineARegister<Sse41> {
  using Vec = __m128i;
  using Mask = ByteMask<16>;

  [[GRAYCONV_LANES]] static Vec Load(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
  template <int>
  [[GRAYCONV_LANES]] static void StoreLane(char* at, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  }
  template <int>
  [[GRAYCONV_LANES]] static std::uint32_t LaneFirst32(Vec v) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  }
  template <char c>
  [[GRAYCONV_LANES]] static Vec Set8() {
    return _mm_set1_epi8(c);
  }
  [[GRAYCONV_LANES]] static Vec Set64(long long v) { return _mm_set1_epi64x(v); }
  [[GRAYCONV_LANES]] static Vec FromWord(std::uint64_t word) {
    return _mm_cvtsi64_si128(static_cast<long long>(word));
  }

  GRAYCONV_X86_REGISTER_FLAGS(_mm)
  // No 64-bit compare before SSE4.2: the one lane's first element, as a word.
  [[GRAYCONV_LANES]] static unsigned Above64(Vec a, Vec b) {
    return _mm_cvtsi128_si64(a) > _mm_cvtsi128_si64(b);
  }
  [[GRAYCONV_LANES]] static Vec LaneSums(Vec v) {
    const Vec halves = _mm_sad_epu8(v, Vec{});
    return _mm_add_epi64(halves, _mm_srli_si128(halves, 8));
  }
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesUp(Vec v) {
    return _mm_slli_si128(v, n);
  }
  [[GRAYCONV_LANES]] static Vec EachLaneFirst32(Vec v) { return _mm_shuffle_epi32(v, 0); }
  GRAYCONV_X86_OPERATIONS(_mm)
};

}  // namespace

PlainRun ConvertPlainLinesSse41(const char* line, char* out, const char* const out_end,
                                ConvertMode mode) {
  return ConvertInLanes<Sse41>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
