// Every 32-bit value through every kernel of plain lines this processor runs, in its lanes, as a
// decimal line and as a hexadecimal one, at both places of a pair of lines and in both modes, held
// to the general way (TryParseInteger, Transform, FormatInteger).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernels/plain_lines.h"
#include "platform/system_platform.h"
#include "text/number_text.h"

namespace grayconv {
namespace {

// Small enough that a batch's lines and output stay in the cache.
constexpr std::int64_t kBatchValues = 1 << 12;
constexpr std::int64_t kFirstValue = INT32_MIN;
constexpr std::int64_t kBatches = (std::int64_t{1} << 32) / kBatchValues;

// Each run starts with lines enough for the first stretch that a kernel may take one line at a
// time at the start of a call (their outputs fill more than 256 bytes), so that every value
// reaches every kernel's lanes; one line more before them moves every value to the other place
// of a pair.
constexpr std::string_view kLeadLine = "1234567890\n";
constexpr std::size_t kLeadLines = 32;

// A batch of consecutive values as lines of one form behind kLeadLines + 1 lead lines, padded as
// the kernels need.
struct Lines {
  std::string bytes;
  std::size_t size = 0;  // without the padding
};

// The text of a value's line: decimal, or hexadecimal behind every prefix in turn, in upper and
// lower case; LF or CR LF.
std::string_view LineOf(std::int32_t value, bool hexadecimal, char* text) {
  const auto bits = static_cast<std::uint32_t>(value);
  char* at = text;
  if (hexadecimal) {
    static constexpr std::string_view kPrefixes[] = {"$", "x", "X", "0x", "0X"};
    const std::string_view prefix = kPrefixes[bits % 5];
    at = std::copy(prefix.begin(), prefix.end(), at);
    char* const digits = at;
    at = std::to_chars(at, text + 24, bits, 16).ptr;
    if (bits & 8) std::transform(digits, at, digits, [](char c) { return c >= 'a' ? c - 32 : c; });
  } else {
    at = std::to_chars(at, text + 24, value).ptr;
  }
  if (bits & 4) *at++ = '\r';
  *at++ = '\n';
  return {text, static_cast<std::size_t>(at - text)};
}

// Where a batch's runs went wrong, or nothing.
using Fault = std::optional<std::string>;

// The lines of a batch of values, the general way's output for them, and what the kernels made of
// them; its buffers kept from batch to batch.
class Batch {
 public:
  // Makes the lines of both forms of the values from `first` on and the general way's output for
  // them in each mode.
  Fault Prepare(std::int64_t first) {
    first_ = first;
    for (const bool hexadecimal : {false, true}) {
      Lines& lines = forms_[hexadecimal];
      lines.bytes.clear();
      for (std::size_t i = 0; i <= kLeadLines; ++i) lines.bytes += kLeadLine;
      for (std::int64_t v = first_; v < first_ + kBatchValues; ++v) {
        char text[32];
        const std::string_view line = LineOf(static_cast<std::int32_t>(v), hexadecimal, text);
        std::string_view number = line.substr(0, line.size() - 1);
        if (number.ends_with('\r')) number.remove_suffix(1);
        if (TryParseInteger(number) != v)
          return "the general way reads '" + std::string(number) + "' as another value than " +
                 std::to_string(v);
        lines.bytes += line;
      }
      lines.size = lines.bytes.size();
      lines.bytes.append(kPlainLineReach, '\0');
    }
    for (const ConvertMode mode : {ConvertMode::Encode, ConvertMode::Decode}) {
      std::string& expected = expected_[mode == ConvertMode::Decode];
      expected.clear();
      const std::string lead_output =
          std::string(
              FormatInteger(Transform(*TryParseInteger(kLeadLine.substr(0, 10)), mode)).View()) +
          "\r\n";
      for (std::size_t i = 0; i <= kLeadLines; ++i) expected += lead_output;
      lead_output_size_[mode == ConvertMode::Decode] = lead_output.size();
      for (std::int64_t v = first_; v < first_ + kBatchValues; ++v) {
        expected += FormatInteger(Transform(static_cast<std::int32_t>(v), mode)).View();
        expected += "\r\n";
      }
    }
    return {};
  }

  // Each form at both places of a pair, the first place in one mode and the second in the other,
  // and each mode at both places over the two forms.
  Fault Check(const NamedKernel& named) {
    for (const bool hexadecimal : {false, true}) {
      for (const bool second : {false, true}) {
        const ConvertMode mode = hexadecimal == second ? ConvertMode::Encode : ConvertMode::Decode;
        if (Fault fault = Run(named, hexadecimal, second, mode)) return fault;
      }
    }
    return {};
  }

 private:
  Fault Run(const NamedKernel& named, bool hexadecimal, bool second, ConvertMode mode) {
    const Lines& lines = forms_[hexadecimal];
    const std::size_t from = second ? 0 : kLeadLine.size();
    const std::string& all = expected_[mode == ConvertMode::Decode];
    const std::size_t lead_output_size = lead_output_size_[mode == ConvertMode::Decode];
    const std::string_view expected = std::string_view(all).substr(second ? 0 : lead_output_size);
    if (out_.size() < all.size() + 16 * DecimalText::kCapacity) {
      out_.resize(all.size() + 16 * DecimalText::kCapacity);
    }
    const PlainRun run =
        named.kernel(lines.bytes.data() + from, out_.data(), out_.data() + out_.size(), mode);
    const std::string_view written(out_.data(), static_cast<std::size_t>(run.out - out_.data()));
    if (run.line == lines.bytes.data() + lines.size && written == expected) return {};
    // The first line that differs, for the report.
    const auto [at, _] =
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    const std::size_t line_start = written.substr(0, at - written.begin()).rfind('\n') + 1;
    const auto index = static_cast<std::int64_t>(
        std::count(expected.begin(), expected.begin() + line_start, '\n'));
    const std::int64_t lead = static_cast<std::int64_t>(kLeadLines) + (second ? 1 : 0);
    if (index < lead)
      return std::string(named.name) + " kernel: the lead lines converted otherwise";
    const std::int64_t value = first_ + index - lead;
    return std::string(named.name) + " kernel, " + (hexadecimal ? "hexadecimal" : "decimal") +
           (second ? ", second" : ", first") + " place, " +
           (mode == ConvertMode::Encode ? "encoding" : "decoding") + ": value " +
           std::to_string(value) +
           (run.line == lines.bytes.data() + lines.size ? " converted otherwise"
                                                        : " or a later one not converted");
  }

  std::int64_t first_ = 0;
  Lines forms_[2];
  std::string expected_[2];
  std::size_t lead_output_size_[2] = {};
  std::string out_;
};

TEST(EveryValue, EveryKernelConvertsEveryValueAsTheGeneralWay) {
  std::atomic<std::int64_t> next_batch = 0;
  std::mutex faults_mutex;
  std::vector<std::string> faults;
  const auto work = [&] {
    Batch batch;
    for (std::int64_t b; (b = next_batch++) < kBatches;) {
      Fault fault = batch.Prepare(kFirstValue + b * kBatchValues);
      for (const NamedKernel& named : RunnablePlainLinesKernels()) {
        if (!fault) fault = batch.Check(named);
      }
      if (fault) {
        next_batch = kBatches;  // one fault is enough to go on from
        const std::lock_guard lock(faults_mutex);
        faults.push_back(*fault);
      }
    }
  };
  std::vector<std::thread> threads(std::max(1u, SystemPlatform().UsableProcessors()) - 1);
  for (std::thread& thread : threads) thread = std::thread(work);
  work();
  for (std::thread& thread : threads) thread.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace grayconv
