#pragma once

#include <span>

#include "kernels/plain_lines.h"

namespace grayconv {

// The AVX-512 kernel's four-lane logic with its instructions done in plain C++: any little-endian
// machine, for the tests, never in the program.
PlainRun ConvertPlainLinesFourLanesPortable(const char* line, char* out, const char* out_end,
                                            ConvertMode mode);

// The four-lane stand-in (on little-endian machines), then every kernel this processor runs: what
// the tests hold to the general way, so that the four-lane logic runs on every such processor.
std::span<const NamedKernel> TestedPlainLinesKernels() noexcept;

}  // namespace grayconv
