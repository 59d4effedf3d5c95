#include "converter/plain_lines.h"

#include "converter/number_text.h"

namespace grayconv {

// Each line is stored one step after it is read: reading a line and formatting its value are each
// a chain of dependent instructions, and with one line's reading next to the line before's
// formatting in the instruction stream, more of both fit in the processor's window at once
// (measured: 0.92 of the time a line on signed decimal lines, 0.83 on non-negative ones).
PlainRun ConvertPlainLinesPortable(const char* line, char* out, const char* const out_end,
                                   ConvertMode mode) {
  constexpr auto kLineRoom = static_cast<std::ptrdiff_t>(DecimalText::kCapacity);
  // The value read the step before, not yet stored; the room for it is kept.
  bool pending = false;
  std::int32_t pending_value = 0;
  for (PlainLine plain;
       out_end - out >= 2 * kLineRoom && (plain = ReadPlainLine(line)).next != nullptr;
       line = plain.next) {
    if (pending) out = StoreLine(out, FormatInteger(pending_value));
    pending = true;
    pending_value = Transform(plain.value, mode);
  }
  if (pending) out = StoreLine(out, FormatInteger(pending_value));
  // Then one line at a time while the room holds one: the few lines before the buffer's end.
  for (PlainLine plain; out_end - out >= kLineRoom && (plain = ReadPlainLine(line)).next != nullptr;
       line = plain.next) {
    out = StoreLine(out, FormatInteger(Transform(plain.value, mode)));
  }
  return {line, out};
}

#if defined(__x86_64__) && !defined(_WIN32) && !defined(GRAYCONV_NO_AVX512_LINES)
#define GRAYCONV_AVX512_LINES 1
#endif

PlainLinesKernel ChosenPlainLinesKernel() noexcept {
#if defined(__x86_64__) && !defined(GRAYCONV_PORTABLE_LINES_ONLY)
  static const PlainLinesKernel chosen = [] {
#if defined(GRAYCONV_AVX512_LINES)
    if (Avx512LinesSupported()) return ConvertPlainLinesAvx512;
    if (Avx512BwLinesSupported()) return ConvertPlainLinesAvx512Bw;
#endif
    return SimdLinesSupported() ? ConvertPlainLinesSse41 : ConvertPlainLinesPortable;
  }();
  return chosen;
#else
  return ConvertPlainLinesPortable;
#endif
}

std::span<const NamedKernel> RunnablePlainLinesKernels() noexcept {
  static constexpr NamedKernel kAll[] = {
    {"portable", ConvertPlainLinesPortable},
#if defined(__x86_64__)
    {"sse4.1", ConvertPlainLinesSse41},
#endif
#if defined(GRAYCONV_AVX512_LINES)
    {"avx512bw", ConvertPlainLinesAvx512Bw},
    {"avx512", ConvertPlainLinesAvx512},
#endif
  };
  std::size_t runnable = 1;
#if defined(__x86_64__)
  if (SimdLinesSupported()) ++runnable;
#endif
#if defined(GRAYCONV_AVX512_LINES)
  if (Avx512BwLinesSupported()) ++runnable;
  if (Avx512LinesSupported()) ++runnable;
#endif
  return std::span(kAll).first(runnable);
}

}  // namespace grayconv
