#include "kernels/plain_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#include "text/number_text.h"

namespace grayconv {

// Each line is stored one step after it is read, so that one line's reading and the line before's
// formatting, each a chain of dependent instructions, run side by side.
PlainRun ConvertPlainLinesPortable(const char* line, char* out, const char* const out_end,
                                   ConvertMode mode) {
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

namespace {

bool EveryMachine() noexcept { return true; }

// Which instructions each kernel needs. Every x86-64 kernel past the first hands lines it does not
// read to the SSE4.1 kernel.
#if defined(__x86_64__)
bool HasSse41() noexcept {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}
#endif
#if defined(__x86_64__) && !defined(_WIN32)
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

// Every kernel, each with the check of whether this processor runs it, from the slowest to the
// fastest.
struct Candidate {
  NamedKernel named;
  bool (*runs)() noexcept;
};
constexpr Candidate kCandidates[] = {

    {{"portable", ConvertPlainLinesPortable}, EveryMachine},
#if defined(__x86_64__)
    {{"sse4.1", ConvertPlainLinesSse41}, HasSse41},
#endif
#if defined(__x86_64__) && !defined(_WIN32)
    {{"avx2", ConvertPlainLinesAvx2}, HasAvx2},
    {{"avx512", ConvertPlainLinesAvx512}, HasAvx512WithVbmi},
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
