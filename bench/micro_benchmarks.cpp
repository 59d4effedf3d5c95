// Micro-benchmarks of the per-line work: parsing, formatting, the transforms, line splitting, and
// reading plain lines in place (splitting and parsing in one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/gray_code.h"
#include "converter/number_list_files.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

std::vector<std::string> SampleTexts() {
  std::vector<std::string> texts;
  std::uint32_t pattern = 12345;
  for (int i = 0; i < 4096; ++i, pattern = pattern * 1664525u + 1013904223u) {
    texts.push_back(std::to_string(static_cast<std::int32_t>(pattern)));
  }
  return texts;
}

void BM_ParseInteger(benchmark::State& state) {
  const std::vector<std::string> texts = SampleTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseInteger(texts[i++ & 4095]));
  }
}
BENCHMARK(BM_ParseInteger);

void BM_FormatInteger(benchmark::State& state) {
  std::uint32_t pattern = 12345;
  for (auto _ : state) {
    pattern = pattern * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(FormatInteger(static_cast<std::int32_t>(pattern)));
  }
}
BENCHMARK(BM_FormatInteger);

void BM_Transforms(benchmark::State& state) {
  std::uint32_t pattern = 12345;
  for (auto _ : state) {
    pattern = pattern * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(BinToGray(static_cast<std::int32_t>(pattern)));
    benchmark::DoNotOptimize(GrayToBin(static_cast<std::int32_t>(pattern >> 1)));
  }
}
BENCHMARK(BM_Transforms);

void BM_SplitLines(benchmark::State& state) {
  testing::FakePlatform platform;
  std::string data;
  for (const std::string& text : SampleTexts()) data += text + "\r\n";
  platform.files["in"] = data;
  for (auto _ : state) {
    LineReader reader(platform);
    reader.OpenInput("in");
    std::size_t lines = 0;
    while (!reader.Exhausted()) {
      benchmark::DoNotOptimize(reader.NextLine());
      ++lines;
    }
    reader.CloseInput();
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(lines));
  }
}
BENCHMARK(BM_SplitLines);

void BM_ReadPlainLines(benchmark::State& state) {
  std::string data;
  for (const std::string& text : SampleTexts()) data += text + "\r\n";
  data.append(kPlainLineReach, '\0');  // as the reader pads its block
  for (auto _ : state) {
    std::size_t lines = 0;
    for (PlainLine plain{0, data.data()}; (plain = ReadPlainLine(plain.next)).next != nullptr;) {
      benchmark::DoNotOptimize(plain.value);
      ++lines;
    }
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(lines));
  }
}
BENCHMARK(BM_ReadPlainLines);

}  // namespace
}  // namespace grayconv

BENCHMARK_MAIN();
