#pragma once

#include <cstddef>
#include <span>

#include "gray/gray_code.h"
#include "text/number_text.h"

namespace grayconv {

// The room a kernel keeps for each line it stores: every store writes this many bytes.
inline constexpr std::ptrdiff_t kLineRoom = DecimalText::kCapacity;

// Where a run of plain lines converted into a buffer stopped: at the first line not converted,
// with the buffer filled up to `out`.
struct PlainRun {
  const char* line;
  char* out;
};

// Converts lines from `line` on into the buffer from `out` to `out_end`, each stored as
// DecimalText::kCapacity bytes of which the line's own count, for as long as that many bytes are
// left: every plain line (see ReadPlainLine), and, as a kernel may, lines of other forms that the
// general way reads alike. Stops at a line that it leaves to the general way, or that finds too
// little room. The data must be followed by kPlainLineReach NUL bytes: a kernel reads up to that
// far past its end, and a line feed there would make a line of bytes that are not data.
using PlainLinesKernel = PlainRun (*)(const char* line, char* out, const char* out_end,
                                      ConvertMode mode);

// A line a step with ReadPlainLine and FormatInteger: any machine.
PlainRun ConvertPlainLinesPortable(const char* line, char* out, const char* out_end,
                                   ConvertMode mode);

// The kernels for instructions that not every processor has run only where
// RunnablePlainLinesKernels finds them.
#if defined(__x86_64__)
// One line a register with SSSE3 and SSE4.1 instructions, two a step found 32 bytes at a time,
// and the lines that no step reads taken one at a time.
PlainRun ConvertPlainLinesSse41(const char* line, char* out, const char* out_end, ConvertMode mode);
// Two lines at a time with AVX2, one in each 128-bit half of a register, with the lines it does
// not read handed to the SSE4.1 kernel (AVX2, BMI1 and BMI2). This kernel and the next are built
// for Windows too, whose stack is aligned to 16 bytes only: the build keeps every move of their
// registers from needing more (cmake/build_options.cmake).
PlainRun ConvertPlainLinesAvx2(const char* line, char* out, const char* out_end, ConvertMode mode);
// Four lines at a time with AVX-512 instructions (F, BW, VBMI, VBMI2, with BMI1, BMI2 and POPCNT),
// after a few lines of each call and the lines it does not read handed to the SSE4.1 kernel.
// Processors with AVX-512 but without VBMI or VBMI2 run the AVX2 kernel.
PlainRun ConvertPlainLinesAvx512(const char* line, char* out, const char* out_end,
                                 ConvertMode mode);
#endif

#if defined(__AARCH64EL__) && defined(__ARM_NEON)
// One line a register with Advanced SIMD, two a step, as the SSE4.1 kernel reads them, and the
// lines that no step reads taken one at a time: every ARMv8-A processor.
PlainRun ConvertPlainLinesNeon(const char* line, char* out, const char* out_end, ConvertMode mode);
#endif

// The fastest kernel this processor runs: the last of RunnablePlainLinesKernels.
PlainLinesKernel ChosenPlainLinesKernel() noexcept;

// Every kernel this processor runs, from the portable one to the fastest, found once: for the
// program, and for tests and benchmarks that hold each to the general way.
struct NamedKernel {
  const char* name;
  PlainLinesKernel kernel;
};
std::span<const NamedKernel> RunnablePlainLinesKernels() noexcept;

}  // namespace grayconv
