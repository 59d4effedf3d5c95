#include "converter/plain_lines.h"

#include "converter/number_text.h"

namespace grayconv {

PlainRun ConvertPlainLinesPortable(const char* line, char* out, const char* const out_end,
                                   ConvertMode mode) {
  for (PlainLine plain; out_end - out >= static_cast<std::ptrdiff_t>(DecimalText::kCapacity) &&
                        (plain = ReadPlainLine(line)).next != nullptr;
       line = plain.next) {
    out = StoreLine(out, FormatInteger(Transform(plain.value, mode)));
  }
  return {line, out};
}

PlainLinesKernel ChosenPlainLinesKernel() noexcept {
#if defined(__x86_64__) && !defined(GRAYCONV_PORTABLE_LINES_ONLY)
  static const PlainLinesKernel chosen =
      SimdLinesSupported() ? ConvertPlainLinesSse41 : ConvertPlainLinesPortable;
  return chosen;
#else
  return ConvertPlainLinesPortable;
#endif
}

std::span<const NamedKernel> RunnablePlainLinesKernels() noexcept {
  static constexpr NamedKernel kPortable[] = {{"portable", ConvertPlainLinesPortable}};
#if defined(__x86_64__)
  static constexpr NamedKernel kBoth[] = {kPortable[0], {"sse4.1", ConvertPlainLinesSse41}};
  if (SimdLinesSupported()) return kBoth;
#endif
  return kPortable;
}

}  // namespace grayconv
