/*
 * Builds the scalar kernel by handing the shared stepping loop a stateless policy: a line's text
 * is read into a 32-bit integer, transformed in place according to the mode, then stored as text
 * again. A step is a single line here, so the one-line operations forward to the step ones.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/plain_lines.h"
#include "text/number_text.h"

#define GRAYCONV_LANES gnu::always_inline
#define GRAYCONV_LANES_LOOP

namespace grayconv {
namespace {

#include "kernels/steps.h"

// A line a step, read by ReadPlainLine and formatted by FormatInteger; the lines that it does not
// read, it leaves to the general way.
struct PortableSteps {
  using Step = std::int32_t;
  using One = std::int32_t;
  using Stretches = OneLineStretches;
  static constexpr int kLines = 1;
  static constexpr bool kFirstStretchOneAtATime = false;

  // The value is assigned even when the line is not read, so only the returned pointer can tell
  // the caller whether to use it.
  static const char* ReadStep(const char* line, std::int32_t& value) {
    const PlainLine plain = ReadPlainLine(line);
    value = plain.value;
    return plain.next;
  }
  static void TransformStep(std::int32_t& value, ConvertMode mode) {
    value = Transform(value, mode);
  }
  // Needs kLineRoom bytes free at out even for a one-digit value, since each store writes the full
  // capacity.
  static char* StoreStep(char* out, std::int32_t value) {
    return StoreLine(out, FormatInteger(value));
  }
  static const char* ReadOne(const char* line, std::int32_t& value) {
    return ReadStep(line, value);
  }
  static void TransformOne(std::int32_t& value, ConvertMode mode) { TransformStep(value, mode); }
  static char* StoreOne(char* out, std::int32_t value) { return StoreStep(out, value); }
  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertOneAtATime<PortableSteps>(line, out, out_end, mode);
  }
  static void BeforeOneAtATime() {}
};

}  // namespace

PlainRun ConvertPlainLinesPortable(const char* line, char* out, const char* const out_end,
                                   ConvertMode mode) {
  return ConvertInSteps<PortableSteps>(line, out, out_end, mode);
}

}  // namespace grayconv
