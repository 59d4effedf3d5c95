#include "kernels/plain_lines.h"

#if defined(__AARCH64EL__) && defined(__ARM_NEON)

#include <arm_neon.h>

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

// One line a 128-bit register, two registers a step, as the SSE4.1 kernel reads them: the same
// registers and the same policy (so neither LaneSums nor Negative), with the building blocks done
// in Advanced SIMD, which every ARMv8-A processor has: no target attribute, no check. It has no
// byte movemask: a mask's bits are gathered by weighting each byte with its bit and summing pairs
// of bytes three times.
#define GRAYCONV_LANES gnu::always_inline
#define GRAYCONV_LANES_LOOP

namespace grayconv {
namespace {

#include "kernels/lanes.h"

// A building block that is one intrinsic of two registers, read as elements of type T.
#define GRAYCONV_NEON_OF_TWO(name, intrinsic, T) \
  [[GRAYCONV_LANES]] static Vec name(Vec a, Vec b) { return V(intrinsic(As<T>(a), As<T>(b))); }

// Each byte of a lane, its bit in its half of a 16-bit mask.
inline constexpr std::array<std::uint8_t, 16> kBitOfByte = {1, 2, 4, 8, 16, 32, 64, 128,
                                                            1, 2, 4, 8, 16, 32, 64, 128};

struct Neon : OneLineARegister<Neon> {
  using Vec = int64x2_t;
  using Mask = ByteMask<16>;
  using Flags = Vec;

  // An intrinsic's result as a register; As<T> gives the register as the elements it takes.
  template <typename T>
  [[GRAYCONV_LANES]] static Vec V(T elements) {
    return reinterpret_cast<Vec>(elements);
  }

  [[GRAYCONV_LANES]] static Vec Load(const void* at) {
    return V(vld1q_u8(static_cast<const std::uint8_t*>(at)));
  }
  template <int>
  [[GRAYCONV_LANES]] static void StoreLane(char* at, Vec v) {
    vst1q_u8(reinterpret_cast<std::uint8_t*>(at), As<std::uint8_t>(v));
  }
  template <int>
  [[GRAYCONV_LANES]] static std::uint32_t LaneFirst32(Vec v) {
    return vgetq_lane_u32(As<std::uint32_t>(v), 0);
  }
  template <char c>
  [[GRAYCONV_LANES]] static Vec Set8() {
    return V(vdupq_n_u8(static_cast<std::uint8_t>(c)));
  }
  [[GRAYCONV_LANES]] static Vec Set16(short v) { return V(vdupq_n_s16(v)); }
  [[GRAYCONV_LANES]] static Vec Set32(int v) { return V(vdupq_n_s32(v)); }
  [[GRAYCONV_LANES]] static Vec Set64(long long v) { return vdupq_n_s64(v); }
  [[GRAYCONV_LANES]] static Vec FromWord(std::uint64_t word) {
    return V(vcombine_u64(vcreate_u64(word), vcreate_u64(0)));
  }

  template <char c>
  [[GRAYCONV_LANES]] static Flags Equal(Vec v) {
    return V(vceqq_u8(As<std::uint8_t>(v), As<std::uint8_t>(Set8<c>())));
  }
  template <char limit>
  [[GRAYCONV_LANES]] static Flags AtMost(Vec v) {
    return V(vcleq_u8(As<std::uint8_t>(v), As<std::uint8_t>(Set8<limit>())));
  }
  [[GRAYCONV_LANES]] static Mask MaskOf(Flags flags) {
    uint8x16_t bits = vandq_u8(As<std::uint8_t>(flags), vld1q_u8(kBitOfByte.data()));
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    return Mask(vgetq_lane_u16(vreinterpretq_u16_u8(bits), 0));
  }
  [[GRAYCONV_LANES]] static Vec Select(Flags flags, Vec a, Vec b) {
    return V(vbslq_u8(As<std::uint8_t>(flags), As<std::uint8_t>(a), As<std::uint8_t>(b)));
  }
  [[GRAYCONV_LANES]] static Vec Keep(Flags flags, Vec v) { return flags & v; }
  GRAYCONV_NEON_OF_TWO(SaturatingSub8, vqsubq_u8, std::uint8_t)
  // Narrowed, the values fit: each element's low half is all of it. A table lookup gives 0 for
  // every index from 16 on: the tables' indices are below 16, or have their top bit set.
  GRAYCONV_NEON_OF_TWO(Narrow16, vuzp1q_u8, std::uint8_t)
  GRAYCONV_NEON_OF_TWO(Narrow32, vuzp1q_u16, std::uint16_t)
  GRAYCONV_NEON_OF_TWO(InterleaveLow16, vzip1q_u16, std::uint16_t)
  GRAYCONV_NEON_OF_TWO(InterleaveLow32, vzip1q_u32, std::uint32_t)
  GRAYCONV_NEON_OF_TWO(Shuffle, vqtbl1q_u8, std::uint8_t)
  [[GRAYCONV_LANES]] static unsigned Above64(Vec a, Vec b) {
    return static_cast<unsigned>(
        vgetq_lane_u64(vcgtq_u64(As<std::uint64_t>(a), As<std::uint64_t>(b)), 0) & 1);
  }

  // The products of the low and of the high halves, each pair of neighbours summed, or the upper
  // halves of each kept.
  [[GRAYCONV_LANES]] static Vec MultiplyAddBytes(Vec a, Vec b) {
    const auto x = As<std::uint8_t>(a), y = As<std::uint8_t>(b);
    return V(vpaddq_u16(vmull_u8(vget_low_u8(x), vget_low_u8(y)), vmull_high_u8(x, y)));
  }
  [[GRAYCONV_LANES]] static Vec MultiplyAddWords(Vec a, Vec b) {
    const auto x = As<std::int16_t>(a), y = As<std::int16_t>(b);
    return V(vpaddq_s32(vmull_s16(vget_low_s16(x), vget_low_s16(y)), vmull_high_s16(x, y)));
  }
  [[GRAYCONV_LANES]] static Vec MultiplyHigh16(Vec a, Vec b) {
    const auto x = As<std::uint16_t>(a), y = As<std::uint16_t>(b);
    return V(vuzp2q_u16(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(x), vget_low_u16(y))),
                        vreinterpretq_u16_u32(vmull_high_u16(x, y))));
  }
  [[GRAYCONV_LANES]] static Vec MultiplyLow32(Vec a, Vec b) {
    return V(vmull_u32(vmovn_u64(As<std::uint64_t>(a)), vmovn_u64(As<std::uint64_t>(b))));
  }
  template <int n>
  [[GRAYCONV_LANES]] static Vec ShiftLanesUp(Vec v) {
    return V(vextq_u8(vdupq_n_u8(0), As<std::uint8_t>(v), 16 - n));
  }
  [[GRAYCONV_LANES]] static Vec EachLaneFirst32(Vec v) {
    return V(vdupq_laneq_u32(As<std::uint32_t>(v), 0));
  }
};

}  // namespace

PlainRun ConvertPlainLinesNeon(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  return ConvertInLanes<Neon>(line, out, out_end, mode);
}

}  // namespace grayconv

#endif
