// What the x86-64 kernels share: the attributes of their functions, the building blocks whose
// intrinsics differ only in their stem (_mm, _mm256 or _mm512), and the hand-over of the lines
// that the wider kernels do not read to the SSE4.1 kernel. Each x86-64 kernel's file defines
// GRAYCONV_LANES_TARGET (its instructions) and includes this (once, so no include guard) inside
// its own unnamed namespace, after <immintrin.h>.
//
// Every function of a kernel is compiled for its instructions by the target attribute, one by
// one, never by a flag for the whole file: an inline function of a header compiled with such a
// flag could be the copy that the linker keeps for the whole program, and stop it on a processor
// without them.
#define GRAYCONV_LANES gnu::target(GRAYCONV_LANES_TARGET), gnu::always_inline
#define GRAYCONV_LANES_LOOP gnu::target(GRAYCONV_LANES_TARGET)

#include "kernels/lanes.h"

// The building blocks of lanes.h that every width has, written out by a wrapper's body.
#define GRAYCONV_X86_OPERATIONS(mm)                                                              \
  [[GRAYCONV_LANES]] static Vec Set16(short v) { return mm##_set1_epi16(v); }                    \
  [[GRAYCONV_LANES]] static Vec Set32(int v) { return mm##_set1_epi32(v); }                      \
  [[GRAYCONV_LANES]] static Vec SaturatingSub8(Vec a, Vec b) { return mm##_subs_epu8(a, b); }    \
  [[GRAYCONV_LANES]] static Vec MultiplyAddBytes(Vec a, Vec b) {                                 \
    return mm##_maddubs_epi16(a, b);                                                             \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec MultiplyAddWords(Vec a, Vec b) { return mm##_madd_epi16(a, b); } \
  [[GRAYCONV_LANES]] static Vec MultiplyHigh16(Vec a, Vec b) { return mm##_mulhi_epu16(a, b); }  \
  [[GRAYCONV_LANES]] static Vec MultiplyLow32(Vec a, Vec b) { return mm##_mul_epu32(a, b); }     \
  [[GRAYCONV_LANES]] static Vec Narrow16(Vec a, Vec b) { return mm##_packus_epi16(a, b); }       \
  [[GRAYCONV_LANES]] static Vec Narrow32(Vec a, Vec b) { return mm##_packus_epi32(a, b); }       \
  [[GRAYCONV_LANES]] static Vec InterleaveLow16(Vec a, Vec b) {                                  \
    return mm##_unpacklo_epi16(a, b);                                                            \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec InterleaveLow32(Vec a, Vec b) {                                  \
    return mm##_unpacklo_epi32(a, b);                                                            \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec Shuffle(Vec v, Vec indices) {                                    \
    return mm##_shuffle_epi8(v, indices);                                                        \
  }

// The compares of the widths without mask registers, whose Flags are registers of bytes all ones
// or 0, gathered into a mask by their top bits. A byte is at most `limit` (unsigned) when the
// smaller of the two is the byte itself.
#define GRAYCONV_X86_REGISTER_FLAGS(mm)                                          \
  using Flags = Vec;                                                             \
  template <char c>                                                              \
  [[GRAYCONV_LANES]] static Flags Equal(Vec v) {                                 \
    return mm##_cmpeq_epi8(v, Set8<c>());                                        \
  }                                                                              \
  template <char limit>                                                          \
  [[GRAYCONV_LANES]] static Flags AtMost(Vec v) {                                \
    return mm##_cmpeq_epi8(mm##_min_epu8(v, Set8<limit>()), v);                  \
  }                                                                              \
  [[GRAYCONV_LANES]] static Mask Negative(Vec v) {                               \
    return Mask(static_cast<Mask::Word>(mm##_movemask_epi8(v)));                 \
  }                                                                              \
  [[GRAYCONV_LANES]] static Mask MaskOf(Flags flags) { return Negative(flags); } \
  [[GRAYCONV_LANES]] static Vec Select(Flags flags, Vec a, Vec b) {              \
    return mm##_blendv_epi8(b, a, flags);                                        \
  }                                                                              \
  [[GRAYCONV_LANES]] static Vec Keep(Flags flags, Vec v) { return flags & v; }

// How the wider kernels take the lines they do not read: by the SSE4.1 kernel, which is built
// without AVX, and whose instructions run slowly while the registers' upper halves are in use. A
// template, so that only the files that use it compile it.
template <typename = void>
struct HandsToSse41 {
  using Stretches = DoublingStretches;
  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertPlainLinesSse41(line, out, out_end, mode);
  }
  [[GRAYCONV_LANES]] static void BeforeOneAtATime() { _mm256_zeroupper(); }
};
