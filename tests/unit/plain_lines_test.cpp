#include "kernels/plain_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failures/failures.h"
#include "lines/line_conversion.h"
#include "tests/kernels/tested_kernels.h"
#include "tests/support/same_bytes.h"
#include "text/number_text.h"

// Every kernel this processor runs is held to the general way (each line split off and read by
// TryParseInteger, formatted by FormatInteger), through the loop that the program runs.
namespace grayconv {
namespace {

using testing::Abbreviated;
using testing::SameBytes;

// What the general way makes of the data: the converted lines, and the text of the first bad
// line and where it starts, if there is one.
struct Converted {
  std::string lines;
  std::optional<std::string> bad_line;
  std::size_t bad_line_at = 0;
};

// The line of the data whose conversion is the first to differ: each line gives one of output.
std::string_view LineOfFirstDifference(std::string_view data, std::string_view actual,
                                       std::string_view expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  const auto at = std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first;
  for (auto lines = std::count(actual.begin(), at, '\n'); lines > 0 && !data.empty(); --lines) {
    const std::size_t line_feed = data.find('\n');
    data.remove_prefix(line_feed == std::string_view::npos ? data.size() : line_feed + 1);
  }
  return data.substr(0, data.find('\n'));
}

Converted ConvertTheGeneralWay(std::string_view data, ConvertMode mode) {
  Converted converted;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t line_feed = data.find('\n', at);
    std::string text(data.substr(at, line_feed - at));
    std::erase(text, '\r');
    const std::optional<std::int32_t> value = TryParseInteger(text);
    if (!value) {
      converted.bad_line = text;
      converted.bad_line_at = at;
      break;
    }
    converted.lines += FormatInteger(Transform(*value, mode)).View();
    converted.lines += "\r\n";
    at = line_feed == std::string_view::npos ? data.size() : line_feed + 1;
  }
  return converted;
}

// Converted lines in a buffer of exactly `capacity` bytes, lent to the kernels, so that a store
// beyond it is caught by the sanitizer builds. A line goes in while kCapacity bytes are left, as
// with the chunks' workers, and while the lines held are short of the limit that Clear sets.
class BoundedLines {
 public:
  explicit BoundedLines(std::size_t capacity)
      : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {
    std::memset(bytes_.get(), 0, capacity_);
  }
  bool HasRoomForLine() const noexcept {
    return size_ < full_at_ && capacity_ - size_ >= DecimalText::kCapacity;
  }
  void PutLine(const DecimalText& text) noexcept {
    size_ = static_cast<std::size_t>(StoreLine(bytes_.get() + size_, text) - bytes_.get());
  }
  std::span<char> Room() noexcept { return {bytes_.get() + size_, capacity_ - size_}; }
  // Kept out of line: ConvertPlainLines inlines every call it makes (flatten), and these
  // assertions' reporting, inlined there, made this file's compile the longest of the tests'.
  [[gnu::noinline]] void Commit(const char* end) noexcept {
    ASSERT_GE(end, bytes_.get() + size_);
    ASSERT_LE(end, bytes_.get() + capacity_);
    size_ = static_cast<std::size_t>(end - bytes_.get());
  }
  std::string_view View() const noexcept { return {bytes_.get(), size_}; }
  // Empty again, every byte 0 as when it was made, so that a byte a kernel leaves unstored shows;
  // full once it holds `full_at` bytes, though it still lends all its room.
  void Clear(std::size_t full_at) noexcept {
    std::memset(bytes_.get(), 0, capacity_);
    size_ = 0;
    full_at_ = full_at;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::size_t full_at_ = std::numeric_limits<std::size_t>::max();
};

// The data in memory of exactly its size and the padding that the plain lines need.
class PaddedData {
 public:
  explicit PaddedData(std::string_view data)
      : bytes_(std::make_unique_for_overwrite<char[]>(data.size() + kPlainLineReach)),
        size_(data.size()) {
    Refill(data);
  }
  char* begin() noexcept { return bytes_.get(); }
  char* end() noexcept { return bytes_.get() + size_; }
  // The data, of the same size, and its NUL padding again: a conversion squeezes CRs out in place.
  void Refill(std::string_view data) noexcept {
    std::memcpy(bytes_.get(), data.data(), size_);
    std::memset(bytes_.get() + size_, 0, kPlainLineReach);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// The lines that go before the data in a case's second run: enough for the first stretch that a
// kernel may take one line at a time at the start of each call (32 outputs of 12 bytes: past
// 256), so that the data reaches every kernel's lanes too. What the general way makes of them in
// each mode is worked out once: of the lead and the data, it makes the lead's lines and the
// data's.
struct Lead {
  std::string lines;
  std::string encoded;
  std::string decoded;
};
const Lead& TheLead() {
  static const Lead lead = [] {
    Lead made;
    for (int i = 0; i < 32; ++i) made.lines += "1234567890\n";
    made.encoded = ConvertTheGeneralWay(made.lines, ConvertMode::Encode).lines;
    made.decoded = ConvertTheGeneralWay(made.lines, ConvertMode::Decode).lines;
    return made;
  }();
  return lead;
}

// Where a case's data starts: where a kernel's call starts, or behind the lead lines.
enum class Place { kAlone, kBehindLead };

// How a kernel's run through the loop that the program runs ended: its lines, where the loop
// returned, and the text of the bad line it raised at, if it did.
struct Run {
  std::string_view lines;
  std::size_t stop;
  std::optional<std::string_view> raised;
};

// Whether a run over data of `whole_size` bytes ended as the general way did; what differs, when
// not. A run that goes on to the failure raises at the bad line; one whose output is full at the
// bad line stops where it starts.
::testing::AssertionResult SameConversion(const Run& run, const Converted& expected,
                                          std::size_t whole_size, bool to_failure) {
  const auto bad_line = [](const std::optional<std::string_view>& line) {
    return line ? "bad line " + Abbreviated(*line) : std::string("no bad line");
  };
  const std::optional<std::string_view> expected_raised =
      to_failure ? std::optional<std::string_view>(expected.bad_line) : std::nullopt;
  if (run.raised != expected_raised) {
    return ::testing::AssertionFailure()
           << bad_line(run.raised) << ", expected " << bad_line(expected_raised);
  }
  const std::size_t expected_stop =
      expected.bad_line && !to_failure ? expected.bad_line_at : whole_size;
  if (!run.raised && run.stop != expected_stop) {
    return ::testing::AssertionFailure()
           << "stopped at byte " << run.stop << ", expected at byte " << expected_stop
           << (expected.bad_line ? " where the bad line starts" : ", the end");
  }
  return SameBytes(run.lines, expected.lines);
}

// Every kernel's conversion of the data, at the place and in the mode, through the loop that the
// program runs, held to the general way's. The general way runs once for all the kernels, and
// each kernel gets the data afresh and an output as if new, of the sizes they had when each
// kernel had its own. What the loop does at a bad line once a kernel stopped there is the same
// whatever the kernel and the lines before: the first kernel's run of the data alone goes on to
// the general way's failure there; every other run's output is full once it holds the lines
// before the bad line, so the loop stops there as it does before it raises, and returns where
// that line starts, with no exception to unwind.
::testing::AssertionResult EveryKernelConverts(std::string_view data, Place place,
                                               ConvertMode mode) {
  const bool behind_lead = place == Place::kBehindLead;
  const Lead& lead = TheLead();
  const std::string whole = behind_lead ? lead.lines + std::string(data) : std::string(data);
  Converted expected = ConvertTheGeneralWay(data, mode);
  if (behind_lead) {
    expected.lines.insert(0, mode == ConvertMode::Encode ? lead.encoded : lead.decoded);
    expected.bad_line_at += lead.lines.size();
  }
  PaddedData padded(whole);
  BoundedLines output(whole.size() * 16 + DecimalText::kCapacity);
  std::string raised;
  bool to_failure = !behind_lead;
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    padded.Refill(whole);
    output.Clear(expected.bad_line && !to_failure ? expected.lines.size()
                                                  : std::numeric_limits<std::size_t>::max());
    Run run{};
    try {
      run.stop = static_cast<std::size_t>(ConvertLinesInMemory(padded.begin(), padded.end(),
                                                               LastLine::kWhole, mode, output,
                                                               named.kernel) -
                                          padded.begin());
    } catch (const EConvertError& error) {
      raised = error.LineStart();
      run.raised = raised;
    }
    run.lines = output.View();
    const ::testing::AssertionResult same = SameConversion(run, expected, whole.size(), to_failure);
    if (!same) {
      return ::testing::AssertionFailure()
             << named.name << " kernel, " << (mode == ConvertMode::Encode ? "K" : "D") << ", data "
             << Abbreviated(data) << (behind_lead ? " behind 32 lines" : "") << ", at line "
             << Abbreviated(LineOfFirstDifference(whole, run.lines, expected.lines)) << ": "
             << same.message();
    }
    to_failure = false;
  }
  return ::testing::AssertionSuccess();
}

// The data at both places, in both modes.
// A test stops at its first failure (ASSERT_TRUE): a faulty kernel fails thousands of cases alike.
::testing::AssertionResult EveryKernelConvertsAsTheGeneralWay(std::string_view data) {
  for (const Place place : {Place::kAlone, Place::kBehindLead}) {
    for (const ConvertMode mode : {ConvertMode::Encode, ConvertMode::Decode}) {
      const ::testing::AssertionResult converts = EveryKernelConverts(data, place, mode);
      if (!converts) return converts;
    }
  }
  return ::testing::AssertionSuccess();
}

// A pseudo-random line of any form the program meets: decimal and hexadecimal of every length,
// leading zeros, signs, spaces, a CR or not, and now and then a byte that no form holds. Half the
// lines are hexadecimal, or one in 64 (kMostlyDecimal) or all but one in 64 (kMostlyHexadecimal):
// runs of one form, which a kernel may read several lines at once.
enum class Forms { kMixed, kMostlyDecimal, kMostlyHexadecimal };
std::string SomeLine(std::uint32_t& state, Forms forms) {
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  const std::uint32_t bits = next();
  const auto value = static_cast<std::int32_t>(next()) >> (bits % 32);
  const auto magnitude = static_cast<unsigned long long>(value < 0 ? -std::int64_t{value} : value);
  std::string line(bits % 13 == 0 ? 1 + bits % 3 : 0, ' ');
  line += value < 0 ? "-" : bits & 1 << 5 ? "+" : "";
  char digits[32];
  const bool hexadecimal = forms == Forms::kMixed           ? (bits & 1 << 6) != 0
                           : forms == Forms::kMostlyDecimal ? bits >> 26 == 0
                                                            : bits >> 26 != 0;
  if (hexadecimal) {
    static const char* const kPrefixes[] = {"$", "x", "X", "0x", "0X"};
    std::snprintf(digits, sizeof digits, bits & 1 << 7 ? "%s%llX" : "%s%llx",
                  kPrefixes[(bits >> 8) % 5], magnitude);
  } else {
    std::snprintf(digits, sizeof digits, "%0*llu", static_cast<int>(bits >> 10 & 15), magnitude);
  }
  line += digits;
  if (bits % 97 == 0) line[(bits >> 16) % line.size()] = "\r\x1A\0 x/:\x80"[bits >> 20 & 7];
  line += bits & 1 << 14 ? "\r\n" : "\n";
  return line;
}

TEST(PlainLinesKernels, ConvertMixedLinesAsTheGeneralWay) {
  std::uint32_t state = 7;
  for (int run = 0; run < 3000; ++run) {
    std::string data;
    for (std::uint32_t lines = state % 40; lines != 0; --lines)
      data += SomeLine(state, static_cast<Forms>(run % 3));
    if (run % 5 == 0 && !data.empty()) data.pop_back();  // no line end after the last line
    ASSERT_TRUE(EveryKernelConvertsAsTheGeneralWay(data));
  }
}

// Long runs of one form after another, as real files hold them: a kernel that hands some forms to
// another kernel for a while takes every run up again where it starts.
TEST(PlainLinesKernels, ConvertLongRunsOfEachFormAsTheGeneralWay) {
  const auto run_of = [](int lines, auto line) {
    std::string run;
    for (int i = 0; i < lines; ++i) run += line(i);
    return run;
  };
  const auto decimal = [](int i) { return std::to_string(i * 7919 - 65536) + "\n"; };
  const auto hexadecimal = [](int i) { return "0x" + std::to_string(i % 9) + "F\r\n"; };
  const auto spaced = [](int i) { return "            " + std::to_string(-i * 104729) + "\n"; };
  EXPECT_TRUE(EveryKernelConvertsAsTheGeneralWay(
      run_of(10000, hexadecimal) + run_of(301, decimal) + run_of(50, spaced) + run_of(97, decimal) +
      run_of(3, hexadecimal) + run_of(1000, decimal) + "x\n"));
}

// Lines at the edges of the number forms, each with one byte changed to every byte the forms
// never hold, first and second of a pair, at each place of a group of four, at the very end of the
// padded data; each alone and behind the lead lines. The forms are read alike in both modes, so
// each case runs in one mode alone and in the other behind the lead, the modes taking turns from
// case to case, line end to line end and text to text: every text meets both modes at every place
// of every case, by one line end or the other. FormatEveryLengthAndSign and every_value hold the
// transforms themselves in both modes.
TEST(PlainLinesKernels, ConvertEdgeFormsAsTheGeneralWay) {
  std::vector<std::string> texts = {"2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    "4294967295",
                                    "0",
                                    "-0",
                                    "+0",
                                    "$FFFFFFFF",
                                    "0x80000000",
                                    "$100000000",
                                    "-$1",
                                    " 42",
                                    "   -7",
                                    " +0x7FFFFFFF",
                                    "  $000000000000001",
                                    "$F00000000000000",
                                    "x000000100000000",
                                    "0X10000000000000",
                                    "-$000000FFFFFFFF"};
  for (std::size_t length = 1; length <= 18; ++length) {
    texts.push_back(std::string(length - 1, '0') + "7");
    texts.push_back("-" + std::string(length - 1, '0') + "7");
    texts.push_back(std::string(length, '9'));
  }
  for (const std::string& text : std::vector<std::string>(texts)) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (const char other :
           {'\0', ' ', '\t', '\r', '/', ':', '@', 'G', '`', 'g', '+', '-', '\xB0', '\xFF'}) {
        std::string changed = text;
        changed[at] = other;
        texts.push_back(changed);
      }
    }
  }
  // A text that two changes make alike is one case.
  std::set<std::string> seen;
  std::erase_if(texts, [&seen](const std::string& text) { return !seen.insert(text).second; });
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    for (std::size_t e = 0; e < 2; ++e) {
      const std::string line = text + (e == 0 ? "\n" : "\r\n");
      std::size_t turn = t + e;
      const auto converts = [&turn](const std::string& data) {
        const bool encode_alone = turn++ % 2 == 0;
        const ::testing::AssertionResult alone = EveryKernelConverts(
            data, Place::kAlone, encode_alone ? ConvertMode::Encode : ConvertMode::Decode);
        if (!alone) return alone;
        return EveryKernelConverts(data, Place::kBehindLead,
                                   encode_alone ? ConvertMode::Decode : ConvertMode::Encode);
      };
      ASSERT_TRUE(converts(line));
      ASSERT_TRUE(converts("12\n" + line));
      ASSERT_TRUE(converts(line + "-3\r\n"));
      ASSERT_TRUE(converts("5\n" + line + "6\n" + text));
      // Among plain lines of either form, at each place of a group of four read together.
      for (const char* before : {"", "1\n", "2\r\n3\n", "4\n5\n6\r\n"})
        ASSERT_TRUE(converts(before + line + "7\n8\n9\n-10\n+11\n"));
      for (const char* before : {"", "$1\n", "0x2\r\n$3\n", "x4\n$5\nX6\r\n"})
        ASSERT_TRUE(converts(before + line + "$7\n0X8\n$9\n-$A\n+0xB\n"));
    }
  }
}

// Values at every power of ten and at the ends of the range, as the transform gives them: each
// line holds the value whose code (or whose decoding) it is.
TEST(PlainLinesKernels, FormatEveryLengthAndSign) {
  std::string encoded;
  std::string decoded;
  for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const std::int64_t near : {power - 1, power, power + 1, -power + 1, -power, -power - 1,
                                    std::int64_t{2147483647}, -std::int64_t{2147483648}}) {
      // The pattern whose Gray code is `near`: each bit the XOR of the code's bits above it.
      auto pattern = static_cast<std::uint32_t>(near);
      for (int shift = 1; shift < 32; shift *= 2) pattern ^= pattern >> shift;
      encoded += std::to_string(static_cast<std::int32_t>(pattern)) + "\n";
      decoded += std::to_string(near < 0 ? -near : near) + "\r\n";
    }
  }
  const std::string expected = ConvertTheGeneralWay(encoded, ConvertMode::Encode).lines;
  ASSERT_NE(expected.find("-2147483648\r\n"), std::string::npos);
  ASSERT_NE(expected.find("\r\n-1000000000\r\n"), std::string::npos);
  EXPECT_TRUE(EveryKernelConvertsAsTheGeneralWay(encoded));
  EXPECT_TRUE(EveryKernelConvertsAsTheGeneralWay(decoded));
}

// With little room left, a kernel stores nothing beyond it, and what it leaves goes in line by
// line as the output allows: the same lines, ending where the output filled.
TEST(PlainLinesKernels, StopWhereTheOutputFills) {
  std::string data;
  for (int i = 0; i < 12; ++i) data += std::to_string(-1234567 * (i + 1)) + (i % 2 ? "\n" : "\r\n");
  data += "$7F\n0x8\n";
  const std::string all = ConvertTheGeneralWay(data, ConvertMode::Encode).lines;
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    for (std::size_t capacity = 0; capacity <= all.size() + 2 * DecimalText::kCapacity;
         ++capacity) {
      PaddedData padded(data);
      BoundedLines output(capacity);
      const char* const stop = ConvertLinesInMemory(padded.begin(), padded.end(), LastLine::kWhole,
                                                    ConvertMode::Encode, output, named.kernel);
      // As many lines converted as lines passed, and those the first of the general way's.
      const std::string_view passed(padded.begin(),
                                    static_cast<std::size_t>(stop - padded.begin()));
      const std::string_view converted = output.View();
      ASSERT_EQ(std::count(passed.begin(), passed.end(), '\n'),
                std::count(converted.begin(), converted.end(), '\n'))
          << named.name << " kernel, capacity " << capacity;
      ASSERT_TRUE(SameBytes(converted, std::string_view(all).substr(0, converted.size())))
          << named.name << " kernel, capacity " << capacity;
      ASSERT_TRUE(stop == padded.end() || !output.HasRoomForLine())
          << named.name << " kernel, capacity " << capacity;
    }
  }
}

// Called straight, a kernel goes on while its output holds one more line: it stops short of the
// data's end only when too little room is left. Decimal lines, and decimal and hexadecimal lines
// by turns, which a kernel may hand from one way of reading to another and back.
TEST(PlainLinesKernels, GoOnWhileALineFits) {
  std::string decimal;
  std::string by_turns;
  for (int i = 0; i < 40; ++i)
    decimal += std::to_string(98765 * i - 1000000) + (i % 3 ? "\r\n" : "\n");
  for (int i = 0; i < 100; ++i)
    by_turns += (i % 2 ? "$" + std::to_string(i) : std::to_string(-7 * i)) + "\n";
  for (const std::string& data : {decimal, by_turns}) {
    // Up to room for every line with some to spare, so that some runs reach the data's end.
    const std::size_t all_size = ConvertTheGeneralWay(data, ConvertMode::Encode).lines.size();
    for (const NamedKernel& named : TestedPlainLinesKernels()) {
      for (std::size_t capacity = 0; capacity <= all_size + 2 * DecimalText::kCapacity;
           ++capacity) {
        PaddedData padded(data);
        std::vector<char> out(capacity);  // exactly as large: a store beyond it is out of bounds
        const PlainRun run =
            named.kernel(padded.begin(), out.data(), out.data() + out.size(), ConvertMode::Encode);
        ASSERT_TRUE(run.line == padded.end() || out.data() + out.size() - run.out < kLineRoom)
            << named.name << " kernel, capacity " << capacity;
      }
    }
  }
}

}  // namespace
}  // namespace grayconv
