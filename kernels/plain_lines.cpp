#include "kernels/plain_lines.h"

#include <array>
#include <cstddef>
#include <utility>

namespace grayconv {
namespace {

// Whether this processor runs each kernel, one section an architecture: a kernel for another
// architecture is one file of building blocks (lanes.h), declared in plain_lines.h, and one line in
// its architecture's list below.
struct Candidate {
  NamedKernel named;
  bool (*runs)() noexcept;
};

bool EveryMachine() noexcept { return true; }

#if defined(__x86_64__)
// x86-64, as the processor reports its instructions; AVX and AVX-512 only where the system also
// saves their registers (XCR0), which is what GCC's checks read. Every kernel past the first hands
// the lines it does not read to the SSE4.1 kernel.
bool HasSse41() noexcept {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}
bool HasAvx2() noexcept {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && HasSse41();
}
bool HasAvx512WithVbmi() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && HasSse41();
}
#endif

// Every kernel with its check, from the slowest to the fastest.
constexpr Candidate kCandidates[] = {
    {{"portable", ConvertPlainLinesPortable}, EveryMachine},
#if defined(__x86_64__)
    {{"sse4.1", ConvertPlainLinesSse41}, HasSse41},
    {{"avx2", ConvertPlainLinesAvx2}, HasAvx2},
    {{"avx512", ConvertPlainLinesAvx512}, HasAvx512WithVbmi},
#endif
#if defined(__AARCH64EL__) && defined(__ARM_NEON)
    // 64-bit ARM: Advanced SIMD is part of every ARMv8-A processor.
    {{"neon", ConvertPlainLinesNeon}, EveryMachine},
#endif
};

}  // namespace

std::span<const NamedKernel> RunnablePlainLinesKernels() noexcept {
  static const auto runnable = [] {
    std::array<NamedKernel, std::size(kCandidates)> kernels{};
    std::size_t count = 0;
    for (const Candidate& candidate : kCandidates) {
      if (candidate.runs()) kernels[count++] = candidate.named;
    }
    return std::pair(kernels, count);
  }();
  return std::span(runnable.first).first(runnable.second);
}

PlainLinesKernel ChosenPlainLinesKernel() noexcept {
  return RunnablePlainLinesKernels().back().kernel;
}

}  // namespace grayconv
