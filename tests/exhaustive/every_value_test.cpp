// Every 32-bit value through every kernel of plain lines that this processor runs
// (RunnablePlainLinesKernels), once as a decimal line and once as a hexadecimal one, each line
// held to the general way: TryParseInteger reads it as the value (every decimal line, and a
// sample of the hexadecimal ones), and Transform and FormatInteger give the output that the
// kernel must write, every line of it, stopping at the end of the data and nowhere before. The
// four-lane stand-in, many times slower, takes only every 25th batch, and only where the processor
// does not run the AVX-512 kernel, whose logic it does in plain C++.
//
// The values go in batches of 4,096 consecutive ones, each batch's lines and output made once and
// sent through every kernel: its decimal lines in one call, its hexadecimal lines in another, the
// same output expected of both. Each value's lines are spelt by its bits, so that each choice,
// and each combination of them, covers the whole range at a stride (of 180 values for all):
// LF or CR LF; "+" or no sign, and "-" on the negative decimal lines and on a third of the
// hexadecimal ones (their pattern negated); no leading zero, one, or as many as a line of 16
// bytes holds; the prefix "$", "x", "X", "0x" or "0X"; lower- or upper-case letters. Every line is
// plain (ReadPlainLine) and of 16 bytes at most, a form that every kernel takes in its lanes.
// Each call starts with lead lines that take the first stretch a kernel may go one line at a
// time, and ends with lines that fill the last lanes, so that every value goes through every
// kernel's lanes. Each value is converted in one mode: the batches take encoding and decoding in
// turn, and 0 to 3 lead lines more every other batch, so that over every 8 batches each spelling
// lands at every place of a pair of lines and of four lanes in both modes.
//
// Under an emulator, where every value would take hours, GRAYCONV_EVERY_VALUE_STRIDE may name an
// odd n: then only every n-th batch goes, counted from the one that holds 0, which still meets
// both modes and every lead (their period is 8 batches) and, within each batch, every spelling;
// and with them the batches where a decimal line changes its length (those that hold 0, -1 and
// each ±10^k) and the first and the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kernels/plain_lines.h"
#include "platform/system_platform.h"
#include "tests/kernels/tested_kernels.h"
#include "text/number_text.h"

namespace grayconv {
namespace {

// Small enough that a batch's lines and outputs stay in the cache.
constexpr std::int64_t kBatchValues = 1 << 12;
constexpr std::int64_t kFirstValue = INT32_MIN;
constexpr std::int64_t kBatches = (std::int64_t{1} << 32) / kBatchValues;

// ---- Which kernels, on which batches ----

// The stride of the batches taken, from GRAYCONV_EVERY_VALUE_STRIDE (1 where it is not set), or
// nothing where it names no odd number from 1 to the number of batches.
std::optional<std::int64_t> BatchStride() {
  const char* const text = std::getenv("GRAYCONV_EVERY_VALUE_STRIDE");
  if (text == nullptr || *text == '\0') return 1;
  const char* const end = text + std::strlen(text);
  std::int64_t stride = 0;
  const auto [stop, error] = std::from_chars(text, end, stride);
  if (error != std::errc{} || stop != end || stride < 1 || stride % 2 == 0 || stride > kBatches)
    return std::nullopt;
  return stride;
}

// The batch that holds a value.
constexpr std::int64_t BatchOf(std::int64_t value) { return (value - kFirstValue) / kBatchValues; }

// The batches taken at a stride (see the head of this file), in order.
std::vector<std::int64_t> BatchesTaken(std::int64_t stride) {
  std::vector<std::int64_t> taken;
  const std::int64_t zero = BatchOf(0);
  for (std::int64_t b = zero % stride; b < kBatches; b += stride) taken.push_back(b);
  if (stride > 1) {
    taken.insert(taken.end(), {0, kBatches - 1, BatchOf(-1)});
    for (std::int64_t power = 10; power <= INT32_MAX; power *= 10) {
      taken.insert(taken.end(),
                   {BatchOf(power), BatchOf(power - 1), BatchOf(-power), BatchOf(1 - power)});
    }
  }
  std::ranges::sort(taken);
  taken.erase(std::ranges::unique(taken).begin(), taken.end());
  return taken;
}

// A kernel and the batches it takes: those whose index is a multiple of `batch_stride`.
struct PlannedKernel {
  NamedKernel named;
  std::int64_t batch_stride;
};

// A stand-in, which does a kernel's logic in plain C++ many times slower, takes every this many
// batches. Odd, so that its batches meet both modes and every shift of the lines (see Batch).
constexpr std::int64_t kStandInBatchStride = 25;

// The stand-ins among the tested kernels, each with the kernel whose logic it does: where the
// processor runs that kernel, it takes every value itself.
constexpr std::pair<std::string_view, std::string_view> kStandIns[] = {
    {"four-lanes-portable", "avx512"}};

bool Names(std::span<const NamedKernel> kernels, std::string_view name) {
  return std::ranges::any_of(kernels, [&](const NamedKernel& k) { return k.name == name; });
}

// Every kernel the processor runs takes every batch; a tested kernel that it does not run (a
// stand-in) takes every kStandInBatchStride-th batch, unless the kernel it stands for runs.
std::vector<PlannedKernel> PlanKernels(std::span<const NamedKernel> runnable,
                                       std::span<const NamedKernel> tested) {
  std::vector<PlannedKernel> plan;
  for (const NamedKernel& named : runnable) plan.push_back({named, 1});
  for (const NamedKernel& named : tested) {
    if (Names(runnable, named.name)) continue;
    const auto* const stand_in =
        std::ranges::find(kStandIns, std::string_view(named.name),
                          &std::pair<std::string_view, std::string_view>::first);
    if (stand_in != std::end(kStandIns) && Names(runnable, stand_in->second)) continue;
    plan.push_back({named, kStandInBatchStride});
  }
  return plan;
}

// ---- The lines ----

// How a value's lines are spelt, from its bits read as digits of mixed radix: each choice, and
// each combination of them, comes back every kSpellings values.
constexpr std::uint32_t kSpellings = 2 * 3 * 3 * 5 * 2;
struct Spelling {
  bool crlf;        // CR LF, else LF
  unsigned sign;    // none, "+", "-"; a decimal line has "-" just where its value is negative
  unsigned zeros;   // leading zeros: none, one, or as many as a plain line of 16 bytes holds
  unsigned prefix;  // the hexadecimal prefix, of kPrefixes
  bool upper;       // hexadecimal letters in upper case
};
constexpr std::string_view kPrefixes[] = {"$", "x", "X", "0x", "0X"};

Spelling SpellingOf(std::int32_t value) {
  const std::uint32_t k = static_cast<std::uint32_t>(value) % kSpellings;
  return {k % 2 != 0, k / 2 % 3, k / 6 % 3, k / 18 % 5, k / 90 != 0};
}

// Every line is a plain one (ReadPlainLine) of 16 bytes at most with its line end, so that the
// kernels read it in their lanes: two lines in 32 bytes, four in 64.
constexpr std::size_t kLongestLine = 16;

// Each line is written where it goes, its zeros and its hexadecimal digits by stores of a fixed
// width that the bytes after them overwrite, and none of it read back wider than it was written:
// a wider load of bytes just stored waits for them to reach the cache.

// How many leading zeros a choice of Spelling::zeros takes where `room` of them fit.
std::size_t Zeros(unsigned choice, std::size_t room) {
  return choice == 0 ? 0 : choice == 1 ? std::min<std::size_t>(1, room) : room;
}

// The number of decimal digits of a magnitude: its bit width times log10(2) in 4096ths, plus one,
// is that number or one more, which one compare tells.
std::size_t DecimalDigits(std::uint32_t magnitude) {
  static constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
  const auto digits = static_cast<std::size_t>(std::bit_width(magnitude | 1) * 1233 >> 12) + 1;
  return digits - ((magnitude | 1) < kPowers[digits - 1]);
}

// The last `count` of the eight hexadecimal digit characters of a pattern as they lie in memory,
// in a word, and 0 bytes after them.
std::uint64_t HexadecimalDigits(std::uint32_t pattern, std::size_t count, bool upper) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101u;
  // The nibbles from the most significant on, the first in the lowest byte: each byte of the
  // pattern, the most significant first, to a 16-bit element, then its two nibbles to two bytes.
  std::uint64_t bytes = __builtin_bswap32(pattern);
  bytes = (bytes | bytes << 16) & 0x0000FFFF0000FFFFu;
  bytes = (bytes | bytes << 8) & 0x00FF00FF00FF00FFu;
  const std::uint64_t nibbles = (bytes >> 4 & 0x000F000F000F000Fu) | (bytes & 0x000F000F000F000Fu)
                                                                         << 8;
  // 1 in each byte of a nibble from 10 up, which no byte carries out of.
  const std::uint64_t letters = (nibbles + 0x76 * kEachByte) >> 7 & kEachByte;
  const std::uint64_t chars =
      (nibbles + '0' * kEachByte + letters * (upper ? 'A' - '0' - 10 : 'a' - '0' - 10)) >>
      (8 * (8 - count));
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(chars);
  return chars;
}

char* WriteLineEnd(char* end, bool crlf) {
  end[0] = crlf ? '\r' : '\n';
  end[1] = '\n';
  return end + 1 + crlf;
}

// The decimal line of a value at `out`, 1 to 15 digits behind "-" where it is negative; writes
// kLongestLine + 1 bytes at most.
char* WriteDecimalLine(std::int32_t value, const Spelling& spelling, char* out) {
  const auto bits = static_cast<std::uint32_t>(value);
  const bool minus = value < 0;
  const bool sign = minus || spelling.sign == 1;
  const std::uint32_t magnitude = minus ? 0u - bits : bits;
  const std::size_t room = std::min<std::size_t>(15, kLongestLine - 1 - spelling.crlf - sign);
  const std::size_t zeros = Zeros(spelling.zeros, room - DecimalDigits(magnitude));
  out[0] = minus ? '-' : '+';  // overwritten where the line has no sign
  char* const number = out + sign;
  std::memset(number, '0', kLongestLine);
  return WriteLineEnd(std::to_chars(number + zeros, number + zeros + 10, magnitude).ptr,
                      spelling.crlf);
}

// The hexadecimal line of a value at `out`, 1 to 9 digits of its 32-bit pattern or, behind "-",
// of the pattern's negation; writes kLongestLine + 3 bytes at most.
char* WriteHexadecimalLine(std::int32_t value, const Spelling& spelling, char* out) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint32_t pattern = spelling.sign == 2 ? 0u - bits : bits;
  const auto count = static_cast<std::size_t>(std::max((35 - std::countl_zero(pattern)) / 4, 1));
  const std::string_view prefix = kPrefixes[spelling.prefix];
  out[0] = spelling.sign == 1 ? '+' : '-';  // overwritten where the line has no sign
  char* const number = out + (spelling.sign != 0);
  std::memset(number, '0', kLongestLine);
  number[0] = prefix.front();
  number[prefix.size() - 1] = prefix.back();
  char* const digits = number + prefix.size() + Zeros(spelling.zeros, 9 - count);
  const std::uint64_t chars = HexadecimalDigits(pattern, count, spelling.upper);
  std::memcpy(digits, &chars, sizeof chars);
  return WriteLineEnd(digits + count, spelling.crlf);
}

// A line's bytes before its line end.
std::string_view NumberOf(std::string_view line) {
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Bytes for a report: at most one line, CR, LF and other controls written out.
std::string Shown(std::string_view bytes) {
  std::string shown = "\"";
  for (const char c : bytes.substr(0, 24)) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      shown += "\\x";
      shown += "0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4];
      shown += "0123456789ABCDEF"[c & 15];
    } else {
      shown += c;
    }
  }
  return shown + (bytes.size() > 24 ? "...\"" : "\"");
}

// The line from `at` on, through its LF, or as much as there is.
std::string_view LineAt(std::string_view bytes, std::size_t at) {
  const std::size_t feed = bytes.find('\n', at);
  return bytes.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed + 1 - at);
}

// ---- A batch ----

// Each call starts with lines enough for the first stretch that a kernel may take one line at a
// time (their outputs fill more than 256 bytes), so that every value reaches every kernel's
// lanes; 0 to 3 lines more move the values to every place of a pair and of four lanes. The lines
// after them fill the last lanes, which would otherwise be taken one line at a time. Each call's
// lead lines are of its own form, as a kernel's lanes take lines of one form at a time.
constexpr std::size_t kLeadLines = 32;
constexpr std::size_t kTailLines = 4;
constexpr std::int32_t kLeadValue = 1234567890;
constexpr std::string_view kLeadLine[] = {"1234567890\n", "$499602D2\n"};
// The most lines a call takes.
constexpr std::size_t kCallLines = kLeadLines + 3 + kBatchValues + kTailLines;

// Where a fault was found, or nothing.
using Fault = std::optional<std::string>;

// The lines of a batch of consecutive values and the general way's output for them, in a mode:
// the values as decimal lines for one call of a kernel, then as hexadecimal lines for another,
// both giving the same output; each call behind lead lines and followed by tail lines. Its
// buffers are kept from batch to batch.
// The general way reads every decimal line, and the hexadecimal line of one value in 16, picked by
// a multiplicative hash so that every spelling (chosen by the value's low bits) meets it. That
// proves the lines are spelt as their values; reading every hexadecimal line too would prove it
// again at a cost near that of a kernel.
constexpr bool ReadsHexadecimalLineOf(std::int64_t v) {
  return (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> 28 == 0;
}

class Batch {
 public:
  Batch()
      : input_(2 * kCallRoom),
        expected_(kCallLines * DecimalText::kCapacity),
        out_(expected_.size() + 64 * DecimalText::kCapacity) {}

  // Batch `index`: its mode and lead lines from its index, its lines and the general way's
  // output for them.
  Fault Prepare(std::int64_t index) {
    first_ = kFirstValue + index * kBatchValues;
    mode_ = index % 2 == 0 ? ConvertMode::Encode : ConvertMode::Decode;
    lead_ = kLeadLines + static_cast<std::size_t>(index / 2 % 4);
    for (const std::string_view lead : kLeadLine) {
      if (TryParseInteger(NumberOf(lead)) != kLeadValue) {
        return "the general way reads the lead line " + Shown(lead) + " as another value";
      }
    }
    const DecimalText lead_output = FormatInteger(Transform(kLeadValue, mode_));

    char* decimal = input_.data();
    char* hexadecimal = input_.data() + kCallRoom;
    char* expected = expected_.data();
    const auto lead_lines = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        decimal = std::ranges::copy(kLeadLine[0], decimal).out;
        hexadecimal = std::ranges::copy(kLeadLine[1], hexadecimal).out;
        expected = Store(lead_output, expected);
      }
    };
    lead_lines(lead_);
    for (std::int64_t v = first_; v < first_ + kBatchValues; ++v) {
      const auto value = static_cast<std::int32_t>(v);
      const Spelling spelling = SpellingOf(value);
      for (const bool hex : {false, true}) {
        char*& at = hex ? hexadecimal : decimal;
        char* const line = at;
        at =
            hex ? WriteHexadecimalLine(value, spelling, at) : WriteDecimalLine(value, spelling, at);
        const std::string_view number = NumberOf({line, static_cast<std::size_t>(at - line)});
        if ((!hex || ReadsHexadecimalLineOf(v)) && TryParseInteger(number) != value) {
          return "the general way reads " + Shown(number) + " as another value than " +
                 std::to_string(v);
        }
      }
      expected = Store(FormatInteger(Transform(value, mode_)), expected);
    }
    lead_lines(kTailLines);
    calls_[0] = {input_.data(), decimal};
    calls_[1] = {input_.data() + kCallRoom, hexadecimal};
    std::fill_n(decimal, kPlainLineReach, '\0');
    std::fill_n(hexadecimal, kPlainLineReach, '\0');
    expected_size_ = static_cast<std::size_t>(expected - expected_.data());
    return {};
  }

  // Both calls of a kernel, held to the general way's output.
  Fault Check(const NamedKernel& named) {
    for (const bool hexadecimal : {false, true}) {
      const auto [begin, end] = calls_[hexadecimal];
      const PlainRun run = named.kernel(begin, out_.data(), out_.data() + out_.size(), mode_);
      const std::string_view written(out_.data(), static_cast<std::size_t>(run.out - out_.data()));
      const std::string_view expected(expected_.data(), expected_size_);
      if (run.line != end || written != expected) return Report(named, hexadecimal, run, written);
    }
    return {};
  }

 private:
  // The first line whose output differs, or at which the kernel stopped.
  std::string Report(const NamedKernel& named, bool hexadecimal, const PlainRun& run,
                     std::string_view written) const {
    const std::string_view expected(expected_.data(), expected_size_);
    const auto [begin, end] = calls_[hexadecimal];
    std::string what = std::string(named.name) + " kernel, " +
                       (mode_ == ConvertMode::Encode ? "encoding" : "decoding") + ", " +
                       (hexadecimal ? "hexadecimal" : "decimal") + " lines behind " +
                       std::to_string(lead_) + " lead lines: ";
    const auto differs = static_cast<std::size_t>(
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
        written.begin());
    const std::size_t line_start = written.substr(0, differs).rfind('\n') + 1;
    const auto index =
        static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + line_start, '\n'));
    // The input line of that index.
    const char* line = begin;
    for (std::size_t i = 0; i < index && line < end; ++i) line = std::find(line, end, '\n') + 1;
    const std::string_view input = LineAt({begin, static_cast<std::size_t>(end - begin)},
                                          static_cast<std::size_t>(line - begin));
    if (index < lead_) {
      what += "lead line " + std::to_string(index);
    } else if (index >= lead_ + kBatchValues) {
      what += "tail line " + std::to_string(index - lead_ - kBatchValues);
    } else {
      what += "value " + std::to_string(first_ + static_cast<std::int64_t>(index - lead_));
    }
    what += ", line " + Shown(input) + " (line " + std::to_string(index) + " of the call): ";
    if (differs < written.size() && differs < expected.size()) {
      return what + "wrote " + Shown(LineAt(written, line_start)) +
             " where the general way writes " + Shown(LineAt(expected, line_start));
    }
    if (differs < expected.size()) {
      return what + "not converted: the kernel stopped " +
             (run.line == line ? "there" : "at another place");
    }
    if (differs < written.size()) {
      return what + "wrote " + Shown(LineAt(written, line_start)) + " after the last line";
    }
    return what + "every line converted, but the kernel says it stopped " +
           std::to_string(run.line - begin) + " bytes into the call's " +
           std::to_string(end - begin);
  }

  // The general way's output line of a value's text, at `out`.
  static char* Store(const DecimalText& text, char* out) {
    // Each word loaded alone (the asm statement keeps the two loads apart): a load of both would
    // wait for the two stores that made them to reach the cache.
    std::uint64_t words[] = {text.Word(0), text.Word(1)};
    asm("" : "+r"(words[0]), "+r"(words[1]));
    std::memcpy(out, &words[0], sizeof words[0]);
    std::memcpy(out + sizeof words[0], &words[1], sizeof words[1]);
    out += text.View().size();
    *out++ = '\r';
    *out++ = '\n';
    return out;
  }

  // The room of each call's lines and the NUL bytes after them.
  static constexpr std::size_t kCallRoom = kCallLines * kLongestLine + kPlainLineReach;

  std::vector<char> input_;
  std::vector<char> expected_;
  std::vector<char> out_;
  std::int64_t first_ = 0;
  ConvertMode mode_ = ConvertMode::Encode;
  std::size_t lead_ = 0;
  std::size_t expected_size_ = 0;
  std::pair<const char*, const char*> calls_[2];  // each call's lines, without the NUL bytes
};

TEST(EveryValue, AStandInTakesAStrideOfBatchesWhereItsKernelDoesNotRun) {
  // Which kernel it is does not matter here, only its name.
  const auto named = [](std::vector<const char*> names) {
    std::vector<NamedKernel> kernels;
    for (const char* name : names) kernels.push_back({name, ConvertPlainLinesPortable});
    return kernels;
  };
  const struct {
    std::vector<NamedKernel> runnable;
    std::vector<NamedKernel> tested;
    std::vector<std::pair<std::string, std::int64_t>> planned;
  } kCases[] = {
      // AVX-512 with VBMI: its own kernel covers the four-lane logic.
      {named({"portable", "sse4.1", "avx2", "avx512"}),
       named({"four-lanes-portable", "portable", "sse4.1", "avx2", "avx512"}),
       {{"portable", 1}, {"sse4.1", 1}, {"avx2", 1}, {"avx512", 1}}},
      // AVX2 only, Windows, another little-endian machine: the stand-in over a stride.
      {named({"portable", "sse4.1", "avx2"}),
       named({"four-lanes-portable", "portable", "sse4.1", "avx2"}),
       {{"portable", 1}, {"sse4.1", 1}, {"avx2", 1}, {"four-lanes-portable", kStandInBatchStride}}},
      {named({"portable", "sse4.1"}),
       named({"four-lanes-portable", "portable", "sse4.1"}),
       {{"portable", 1}, {"sse4.1", 1}, {"four-lanes-portable", kStandInBatchStride}}},
      {named({"portable"}),
       named({"four-lanes-portable", "portable"}),
       {{"portable", 1}, {"four-lanes-portable", kStandInBatchStride}}},
      // 64-bit ARM: NEON has one lane a register, so the stand-in still runs.
      {named({"portable", "neon"}),
       named({"four-lanes-portable", "portable", "neon"}),
       {{"portable", 1}, {"neon", 1}, {"four-lanes-portable", kStandInBatchStride}}},
      // A big-endian machine has no stand-in.
      {named({"portable"}), named({"portable"}), {{"portable", 1}}},
      // A stand-in not known here is not left out.
      {named({"portable", "avx512"}),
       named({"other-portable", "portable", "avx512"}),
       {{"portable", 1}, {"avx512", 1}, {"other-portable", kStandInBatchStride}}},
  };
  for (const auto& c : kCases) {
    std::vector<std::pair<std::string, std::int64_t>> planned;
    for (const PlannedKernel& p : PlanKernels(c.runnable, c.tested)) {
      planned.emplace_back(p.named.name, p.batch_stride);
    }
    EXPECT_EQ(planned, c.planned);
  }
  // This machine's stand-ins are those known here, so that none runs where its kernel does.
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    if (Names(RunnablePlainLinesKernels(), named.name)) continue;
    EXPECT_TRUE(std::ranges::any_of(kStandIns, [&](const auto& s) {
      return s.first == named.name;
    })) << named.name;
  }
}

TEST(EveryValue, EveryKernelConvertsEveryValueAsTheGeneralWay) {
  const std::optional<std::int64_t> stride = BatchStride();
  ASSERT_TRUE(stride) << "GRAYCONV_EVERY_VALUE_STRIDE names no odd number from 1 to " << kBatches;
  const std::vector<std::int64_t> batches = BatchesTaken(*stride);
  if (*stride > 1) std::cout << batches.size() << " batches of " << kBatches << "\n";
  const std::vector<PlannedKernel> plan =
      PlanKernels(RunnablePlainLinesKernels(), TestedPlainLinesKernels());
  std::atomic<std::size_t> next_batch = 0;
  std::mutex faults_mutex;
  std::vector<std::pair<std::int64_t, std::string>> faults;  // by batch
  const auto work = [&] {
    Batch batch;
    for (std::size_t taken; (taken = next_batch++) < batches.size();) {
      const std::int64_t b = batches[taken];
      Fault fault = batch.Prepare(b);
      for (const PlannedKernel& planned : plan) {
        if (!fault && b % planned.batch_stride == 0) fault = batch.Check(planned.named);
      }
      if (fault) {
        // One fault is enough to go on from: the other threads stop after their batch, at most
        // one fault each.
        next_batch = batches.size();
        const std::lock_guard lock(faults_mutex);
        faults.emplace_back(b, *fault);
      }
    }
  };
  std::vector<std::thread> threads(std::max(1u, SystemPlatform().UsableProcessors()) - 1);
  for (std::thread& thread : threads) thread = std::thread(work);
  work();
  for (std::thread& thread : threads) thread.join();
  std::ranges::sort(faults);
  for (const auto& [batch, fault] : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace grayconv
