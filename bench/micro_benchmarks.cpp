// Micro-benchmarks of the per-line work: parsing, formatting, the transforms, line splitting, and
// reading plain lines in place (splitting and parsing in one). Each hand-written piece runs beside
// the same job done with the standard library (bench/standard_number_text.h), on the same lines;
// "per_line" is the time a line takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/standard_number_text.h"
#include "gray/gray_code.h"
#include "lines/line_conversion.h"
#include "lines/number_list_files.h"
#include "tests/kernels/tested_kernels.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

// The line forms of bench/run's data sets, without their line ends.
enum class LineForm { Signed, Hexadecimal, NonNegative, Spaced };

// Far more lines than a branch predictor learns: over 4096 lines repeated, it learnt their
// lengths and signs, and std::to_chars, which branches on them, timed at half its cost.
constexpr std::size_t kSampleLines = 65536;

// Numbers over the whole 32-bit range, the same on every run.
std::vector<std::uint32_t> SampleBits() {
  std::vector<std::uint32_t> bits;
  std::uint32_t pattern = 12345;
  for (std::size_t i = 0; i < kSampleLines; ++i, pattern = pattern * 1664525u + 1013904223u) {
    bits.push_back(pattern);
  }
  return bits;
}

std::vector<std::string> SampleTexts(LineForm form) {
  std::vector<std::string> texts;
  char text[32];
  for (std::size_t i = 0; const std::uint32_t bits : SampleBits()) {
    const auto value = static_cast<std::int32_t>(bits);
    switch (form) {
      case LineForm::Signed:
        std::snprintf(text, sizeof text, "%d", value);
        break;
      case LineForm::Hexadecimal:
        std::snprintf(text, sizeof text, i++ % 2 ? "$%X" : "0x%x", bits);
        break;
      case LineForm::NonNegative:
        std::snprintf(text, sizeof text, "%u", bits >> 1);
        break;
      case LineForm::Spaced:
        std::snprintf(text, sizeof text, " %d", value);
        break;
    }
    texts.emplace_back(text);
  }
  return texts;
}

// The sample as a file's bytes, lines ended as in bench/run's sets.
std::string SampleFile(LineForm form) {
  const char* const line_end = form == LineForm::NonNegative ? "\n" : "\r\n";
  std::string data;
  for (const std::string& text : SampleTexts(form)) data += text + line_end;
  return data;
}

// The same, followed by the NUL bytes that lines read in place need.
std::string SampleData(LineForm form) { return SampleFile(form).append(kPlainLineReach, '\0'); }

void CountLines(benchmark::State& state, std::size_t lines_per_iteration) {
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(lines_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Parsing a line's text (the general way) ----

// TryParseInteger reads the digits with std::from_chars: it has no hand-written counterpart.
void BM_TryParseInteger(benchmark::State& state, LineForm form) {
  const std::vector<std::string> texts = SampleTexts(form);
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TryParseInteger(text));
  }
  CountLines(state, texts.size());
}
BENCHMARK_CAPTURE(BM_TryParseInteger, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_TryParseInteger, hex, LineForm::Hexadecimal);
BENCHMARK_CAPTURE(BM_TryParseInteger, spaced, LineForm::Spaced);

// ---- Reading plain lines where they lie: finding the line end and the number ----

template <auto Read>
void ReadLines(benchmark::State& state, LineForm form) {
  const std::string data = SampleData(form);
  for (const char* line = data.data(); *line != '\0';) {
    const PlainLine expected = ReadPlainLine(line);
    const PlainLine actual = Read(line);
    if (expected.next == nullptr || actual.next != expected.next ||
        actual.value != expected.value) {
      state.SkipWithError("not the same plain line");
      return;
    }
    line = expected.next;
  }
  for (auto _ : state) {
    for (PlainLine plain{0, data.data()}; (plain = Read(plain.next)).next != nullptr;) {
      benchmark::DoNotOptimize(plain.value);
    }
  }
  CountLines(state, kSampleLines);
}

void BM_ReadPlainLine(benchmark::State& state, LineForm form) {
  ReadLines<ReadPlainLine>(state, form);
}
void BM_StdMemchrFromChars(benchmark::State& state, LineForm form) {
  ReadLines<standard::ReadPlainLine>(state, form);
}
BENCHMARK_CAPTURE(BM_ReadPlainLine, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_StdMemchrFromChars, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_ReadPlainLine, hex, LineForm::Hexadecimal);
BENCHMARK_CAPTURE(BM_StdMemchrFromChars, hex, LineForm::Hexadecimal);
BENCHMARK_CAPTURE(BM_ReadPlainLine, nonnegative, LineForm::NonNegative);
BENCHMARK_CAPTURE(BM_StdMemchrFromChars, nonnegative, LineForm::NonNegative);

// ---- Formatting a value as a line (digits, then CR LF) into an output buffer ----

template <auto Store>
void FormatLines(benchmark::State& state, LineForm form) {
  std::vector<std::int32_t> values;
  for (const std::uint32_t bits : SampleBits()) {
    values.push_back(static_cast<std::int32_t>(form == LineForm::NonNegative ? bits >> 1 : bits));
  }
  std::string buffer(values.size() * (11 + 2) + DecimalText::kCapacity, '\0');
  std::string expected = buffer;
  char* at = buffer.data();
  char* expected_at = expected.data();
  for (const std::int32_t value : values) {
    at = Store(at, value);
    expected_at = StoreLine(expected_at, FormatInteger(value));
  }
  if (std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data())) !=
      std::string_view(expected.data(), static_cast<std::size_t>(expected_at - expected.data()))) {
    state.SkipWithError("not the same lines");
    return;
  }
  for (auto _ : state) {
    at = buffer.data();
    for (const std::int32_t value : values) at = Store(at, value);
    benchmark::DoNotOptimize(at);
    benchmark::ClobberMemory();
  }
  CountLines(state, values.size());
}

char* StoreFormatted(char* at, std::int32_t value) noexcept {
  return StoreLine(at, FormatInteger(value));
}
void BM_FormatInteger(benchmark::State& state, LineForm form) {
  FormatLines<StoreFormatted>(state, form);
}
void BM_StdToChars(benchmark::State& state, LineForm form) {
  FormatLines<standard::StoreLine>(state, form);
}
BENCHMARK_CAPTURE(BM_FormatInteger, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_StdToChars, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_FormatInteger, nonnegative, LineForm::NonNegative);
BENCHMARK_CAPTURE(BM_StdToChars, nonnegative, LineForm::NonNegative);

// ---- The whole loop over lines lying in memory: read, transform, format, store ----

// Collects converted lines as the chunks' workers do, into a buffer that never fills here.
class LinesInMemory {
 public:
  explicit LinesInMemory(std::size_t lines)
      : bytes_(lines * (11 + 2) + DecimalText::kCapacity, '\0') {}
  void Restart() noexcept { end_ = bytes_.data(); }
  void PutLine(const DecimalText& text) noexcept { end_ = StoreLine(end_, text); }
  std::span<char> Room() noexcept {
    return {end_, static_cast<std::size_t>(bytes_.data() + bytes_.size() - end_)};
  }
  void Commit(char* end) noexcept { end_ = end; }
  std::string_view View() const noexcept {
    return {bytes_.data(), static_cast<std::size_t>(end_ - bytes_.data())};
  }

 private:
  std::string bytes_;
  char* end_ = bytes_.data();
};

void BM_ConvertLinesInMemory(benchmark::State& state, LineForm form) {
  std::string data = SampleData(form);
  char* const end = data.data() + data.size() - kPlainLineReach;
  LinesInMemory output(kSampleLines);
  for (auto _ : state) {
    output.Restart();
    benchmark::DoNotOptimize(ConvertLinesInMemory(
        data.data(), end, LastLine::kWhole, ConvertMode::Encode, output, ChosenPlainLinesKernel()));
    benchmark::ClobberMemory();
  }
  CountLines(state, kSampleLines);
}
BENCHMARK_CAPTURE(BM_ConvertLinesInMemory, signed, LineForm::Signed);
BENCHMARK_CAPTURE(BM_ConvertLinesInMemory, hex, LineForm::Hexadecimal);
BENCHMARK_CAPTURE(BM_ConvertLinesInMemory, nonnegative, LineForm::NonNegative);
BENCHMARK_CAPTURE(BM_ConvertLinesInMemory, spaced, LineForm::Spaced);

// Each kernel of plain lines alone, over the same lines into one buffer.
void BM_PlainLinesKernel(benchmark::State& state, PlainLinesKernel kernel, LineForm form) {
  const std::string data = SampleData(form);
  std::string converted(kSampleLines * (11 + 2) + DecimalText::kCapacity, '\0');
  const char* const out_end = converted.data() + converted.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(data.data(), converted.data(), out_end, ConvertMode::Encode));
    benchmark::ClobberMemory();
  }
  CountLines(state, kSampleLines);
}
// Registered for the kernels this processor runs.
const bool kPlainLinesKernelsRegistered = [] {
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    for (const auto& [form_name, form] :
         {std::pair{"signed", LineForm::Signed}, std::pair{"hex", LineForm::Hexadecimal},
          std::pair{"nonnegative", LineForm::NonNegative}}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_PlainLinesKernel/") + named.name + "_" + form_name).c_str(),
          BM_PlainLinesKernel, named.kernel, form);
    }
  }
  return true;
}();

// ---- The transforms, and splitting lines the general way ----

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
  platform.files["in"] = SampleFile(LineForm::Signed);
  for (auto _ : state) {
    LineReader reader(platform);
    reader.OpenInput("in");
    while (!reader.Exhausted()) benchmark::DoNotOptimize(reader.NextLine());
    reader.CloseInput();
  }
  CountLines(state, kSampleLines);
}
BENCHMARK(BM_SplitLines);

}  // namespace
}  // namespace grayconv

BENCHMARK_MAIN();
