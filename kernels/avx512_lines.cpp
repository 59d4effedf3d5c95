#include "kernels/plain_lines.h"

#if defined(__x86_64__)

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
#include <utility>

#include "kernels/byte_mask.h"
#include "kernels/lane_tables.h"
#include "text/decimal_places.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// Four lines at once, one in each 16-byte lane of a 512-bit register, whose compares give mask
// registers. Moving bytes across lanes and packing them needs VBMI and VBMI2; BMI2 shifts by a
// register's count in one instruction where the older shift takes three. Processors with AVX-512
// but without VBMI or VBMI2 run the AVX2 kernel.
#define GRAYCONV_LANES_TARGET "avx,avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

namespace grayconv {
namespace {

#include "kernels/x86_lanes.h"

// Its first lines in each call, and the lines it does not read, go the SSE4.1 way.
struct Avx512 : HandsToSse41<>, FourLinesARegister {
  using Vec = __m512i;
  using Mask = ByteMask<64>;
  using Flags = Mask;

  [[GRAYCONV_LANES]] static Vec Load(const void* at) { return _mm512_loadu_si512(at); }
  [[GRAYCONV_LANES]] static void CompressStore(char* at, Mask mask, Vec v) {
    _mm512_storeu_si512(at, _mm512_maskz_compress_epi8(mask.Bits(), v));
  }
  template <char c>
  [[GRAYCONV_LANES]] static Vec Set8() {
    return _mm512_set1_epi8(c);
  }
  [[GRAYCONV_LANES]] static Vec Set64(long long v) { return _mm512_set1_epi64(v); }
  [[GRAYCONV_LANES]] static Vec FromWord(std::uint64_t word) {
    return _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(word)));
  }

  template <char c>
  [[GRAYCONV_LANES]] static Flags Equal(Vec v) {
    return Mask(_mm512_cmpeq_epi8_mask(v, Set8<c>()));
  }
  template <char limit>
  [[GRAYCONV_LANES]] static Flags AtMost(Vec v) {
    return Mask(_mm512_cmple_epu8_mask(v, Set8<limit>()));
  }
  [[GRAYCONV_LANES]] static Flags NotBelow8(Vec a, Vec b) {
    return Mask(_mm512_cmpge_epi8_mask(a, b));
  }
  [[GRAYCONV_LANES]] static Mask MaskOf(Flags flags) { return flags; }
  [[GRAYCONV_LANES]] static Mask Negative(Vec v) { return Mask(_mm512_movepi8_mask(v)); }
  [[GRAYCONV_LANES]] static Vec Select(Flags flags, Vec a, Vec b) {
    return _mm512_mask_blend_epi8(flags.Bits(), b, a);
  }
  [[GRAYCONV_LANES]] static Vec Keep(Flags flags, Vec v) {
    return _mm512_maskz_mov_epi8(flags.Bits(), v);
  }
  [[GRAYCONV_LANES]] static unsigned Above64(Vec a, Vec b) { return _mm512_cmpgt_epu64_mask(a, b); }

  [[GRAYCONV_LANES]] static Vec LaneSums(Vec v) {
    const Vec halves = _mm512_sad_epu8(v, Vec{});
    return _mm512_add_epi64(halves, _mm512_bsrli_epi128(halves, 8));
  }
  [[GRAYCONV_LANES]] static Vec PermuteBytes(Vec v, Vec indices) {
    return _mm512_permutexvar_epi8(indices, v);
  }
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesUp(Vec v) {
    return _mm512_bslli_epi128(v, n);
  }
  [[GRAYCONV_LANES]] static Vec EachLaneFirst32(Vec v) {
    return _mm512_shuffle_epi32(v, _MM_PERM_AAAA);
  }
  GRAYCONV_X86_OPERATIONS(_mm512)
};

}  // namespace

PlainRun ConvertPlainLinesAvx512(const char* line, char* out, const char* const out_end,
                                 ConvertMode mode) {
  return ConvertInLanes<Avx512>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
