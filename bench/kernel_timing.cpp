// Times each kernel of plain lines over a file's lines lying in memory, as the micro-benchmarks'
// BM_PlainLinesKernel does, for the builds that have no Google Benchmark (Windows, under Wine):
//   grayconv_kernel_timing FILE [PASSES]
// prints each kernel this processor runs with the best of PASSES (20) passes over the lines, in
// ns a line, and where a kernel stopped short of the end, how many lines it left.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kernels/plain_lines.h"
#include "text/number_text.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: grayconv_kernel_timing FILE [PASSES]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
  if (!file || lines == 0) {
    std::fprintf(stderr, "grayconv_kernel_timing: no lines read from %s\n", argv[1]);
    return 1;
  }
  const std::size_t size = data.size();
  data.append(grayconv::kPlainLineReach, '\0');
  const int passes = argc == 3 ? std::max(1, std::atoi(argv[2])) : 20;
  std::string converted((lines + 1) * grayconv::kLineRoom, '\0');
  const char* const out_end = converted.data() + converted.size();
  for (const grayconv::NamedKernel& named : grayconv::RunnablePlainLinesKernels()) {
    auto best = std::chrono::steady_clock::duration::max();
    grayconv::PlainRun run{};
    for (int pass = 0; pass < passes; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      run = named.kernel(data.data(), converted.data(), out_end, grayconv::ConvertMode::Encode);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    const auto left = std::count(run.line, static_cast<const char*>(data.data() + size), '\n');
    std::printf(
        "%-20s %7.2f ns a line", named.name,
        std::chrono::duration<double, std::nano>(best).count() / static_cast<double>(lines));
    if (left != 0) std::printf(", %ld lines left", static_cast<long>(left));
    std::printf("\n");
  }
  return 0;
}
