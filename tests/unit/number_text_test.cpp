#include "text/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failures/failures.h"

namespace grayconv {
namespace {

using namespace std::string_literals;

struct ParseCase {
  std::string text;
  std::optional<std::int32_t> value;  // nothing: invalid
};

TEST(ParseInteger, AcceptsExactlyTheNumberForms) {
  const std::optional<std::int32_t> kInvalid;
  const ParseCase cases[] = {
      // decimal
      {"42", 42},
      {"  42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"2147483648", kInvalid},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", kInvalid},
      {"21474836470", kInvalid},
      {"0000000000002147483647", 2147483647},
      {"4294967296", kInvalid},
      {"99999999999999999999", kInvalid},
      // eight to sixteen characters, read eight at a time: every byte must still be a digit
      {"12345678", 12345678},
      {"-12345678", -12345678},
      {"0000002147483647", 2147483647},
      {"9999999999999999", kInvalid},
      {"00000002147483647", 2147483647},
      {"1234567:", kInvalid},
      {"1234567/", kInvalid},
      {":2345678", kInvalid},
      {"123456789012345/", kInvalid},
      {"1234\x80"
       "678",
       kInvalid},
      {"2147483647\xFF", kInvalid},
      {"214748364 ", kInvalid},
      // hexadecimal
      {"$1F", 31},
      {"0x1f", 31},
      {"0X1F", 31},
      {"x1F", 31},
      {"X1f", 31},
      {"-$10", -16},
      {"+$10", 16},
      {"  $10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", -2147483647 - 1},
      {"-$FFFFFFFF", 1},
      {"-$80000000", -2147483647 - 1},
      {"$000000001", 1},
      {"$100000000", kInvalid},
      {"$0x1F", kInvalid},
      {"0x-1", kInvalid},
      {"$+1", kInvalid},
      {"$G", kInvalid},
      {"$ 1", kInvalid},
      // a lone zero, and a zero that starts a longer number
      {"0", 0},
      {"00", 0},
      {"01", 1},
      {"0y", kInvalid},
      // malformed
      {"", kInvalid},
      {"  ", kInvalid},
      {"-", kInvalid},
      {"+", kInvalid},
      {"$", kInvalid},
      {"0x", kInvalid},
      {"x", kInvalid},
      {"-0x", kInvalid},
      {"42 ", kInvalid},
      {"\t42", kInvalid},
      {"4 2", kInvalid},
      {"1e3", kInvalid},
      {"1.0", kInvalid},
      {"--1", kInvalid},
      {"+-1", kInvalid},
      {"- 1", kInvalid},
      {"\xEF\xBB\xBF"
       "1",
       kInvalid},
      {"１", kInvalid},
      // only the text before a NUL counts
      {"12\0abc"s, 12},
      {"\0"s
       "12",
       kInvalid},
      {"$F\0"s
       "F",
       15},
      {"12 \0"s, kInvalid},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(TryParseInteger(c.text), c.value) << "text '" << c.text << "'";
  }
}

TEST(ParseInteger, RaisesConvertErrorQuotingTheWholeLine) {
  try {
    ParseInteger("  12 ");
    FAIL() << "no failure raised";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.LineStart(), "  12 ");
    EXPECT_NE(failure.RaisedAt(), nullptr);
  }
  EXPECT_EQ(ParseInteger("-$10"), -16);
}

// Lines are read and numbers formatted eight bytes to a word, in the order a little-endian machine
// keeps them; a big-endian one swaps the bytes of every word. The output says which this machine
// is, so that a run on a big-endian one shows the swapped path taken, and both words of a line
// and of a number count here.
TEST(ReadPlainLine, ReadsAndFormatsWordsInThisMachinesByteOrder) {
  std::cout << "byte order: " << (std::endian::native == std::endian::big ? "big" : "little")
            << "-endian\n";
  const std::string padded = "+000002147483647\r\n$89ABCDEF\n" + std::string(kPlainLineReach, '\0');
  const PlainLine decimal = ReadPlainLine(padded.data());
  ASSERT_EQ(decimal.next, padded.data() + 18);
  EXPECT_EQ(decimal.value, 2147483647);
  const PlainLine hexadecimal = ReadPlainLine(decimal.next);
  ASSERT_EQ(hexadecimal.next, padded.data() + 28);
  EXPECT_EQ(hexadecimal.value, -1985229329);
  EXPECT_EQ(FormatInteger(-2147483647 - 1).View(), "-2147483648");
}

TEST(ReadPlainLine, TakesOnlyPlainLinesAndLeavesTheRestToTheGeneralWay) {
  const struct {
    std::string bytes;  // one line and what follows it; the reader pads the data with NULs
    std::optional<std::int32_t> value;  // nothing: not plain
  } cases[] = {
      {"42\n7\n", 42},
      {"42\r\n7\r\n", 42},
      {"+7\r\n", 7},
      {"-0\n", 0},
      {"12345678\n", 12345678},  // digits filling the first word exactly
      {"123456789\n", 123456789},
      {"000000000000042\n", 42},
      {"2147483647\n", 2147483647},
      {"-2147483648\r\n", -2147483647 - 1},
      {"$2A\n", 42},
      {"x2a\n", 42},
      {"X2A\r\n", 42},
      {"0x2A\n", 42},
      {"0X2a\n", 42},
      {"-$10\n", -16},
      {"+0x10\n", 16},
      {"$FFFFFFFF\n", -1},
      {"$80000000\n", -2147483647 - 1},
      {"$00000001\n", 1},
      {"$000000001\n", 1},  // nine digits, 32 bits
      // left to the general way: valid there, or invalid
      {"2147483648\n", {}},
      {"99999999999\n", {}},
      {"0000000000000042\n", {}},
      {" 42\n", {}},
      {"$100000000\n", {}},
      {"$\n", {}},
      {"0x\n", {}},
      {"$2G\n", {}},
      {"$ 2\n", {}},
      {"0$2\n", {}},
      {"$\xC1\n", {}},
      {"42 \n", {}},
      {"42\r3\n", {}},
      {"42\r\r\n", {}},
      {"4\0"s
       "2\n",
       {}},
      {"\n", {}},
      {"-\n", {}},
      {"--4\n", {}},
      {"42", {}},  // the data ends before a line end
      {"42\r", {}},
  };
  for (const auto& c : cases) {
    const std::string padded = c.bytes + std::string(kPlainLineReach, '\0');
    const PlainLine plain = ReadPlainLine(padded.data());
    if (!c.value) {
      EXPECT_EQ(plain.next, nullptr) << "line '" << c.bytes << "'";
      continue;
    }
    const std::size_t line_length = c.bytes.find('\n') + 1;
    EXPECT_EQ(plain.next, padded.data() + line_length) << "line '" << c.bytes << "'";
    EXPECT_EQ(plain.value, *c.value) << "line '" << c.bytes << "'";
  }
}

TEST(ReadPlainLine, ReadsWhatTheGeneralWayReads) {
  std::uint32_t pattern = 1;
  for (int i = 0; i < 200000; ++i, pattern = pattern * 1664525u + 1013904223u) {
    // Every length of number, decimal and hexadecimal, with and without sign and CR.
    const auto value = static_cast<std::int32_t>(pattern) >> (pattern % 31);
    const std::int64_t wide = value;
    std::string text = value < 0 ? "-" : pattern & 1 << 5 ? "+" : "";
    if (pattern & 1 << 8) {
      char hexadecimal[16];
      std::snprintf(hexadecimal, sizeof hexadecimal, pattern & 1 << 9 ? "$%llX" : "0x%llx",
                    static_cast<unsigned long long>(wide < 0 ? -wide : wide));
      text += hexadecimal;
    } else {
      if (pattern & 1 << 6) text += '0';
      text += std::to_string(wide < 0 ? -wide : wide);
    }
    const std::string padded =
        text + (pattern & 1 << 7 ? "\r\n" : "\n") + std::string(kPlainLineReach, '\0');
    const PlainLine plain = ReadPlainLine(padded.data());
    ASSERT_NE(plain.next, nullptr) << text;
    ASSERT_EQ(plain.value, TryParseInteger(text)) << text;
  }
}

// Lines built from the edges of the number forms, each also with one byte replaced by a byte the
// forms never hold, in every place. Each lies at the very end of data padded with exactly
// kPlainLineReach NUL bytes, in memory of just that size, so that a read beyond the reach is
// caught by the sanitizer builds.
TEST(ReadPlainLine, ReadsEdgeFormsAsTheGeneralWayReads) {
  std::vector<std::string> texts = {"2147483647",  "2147483648",       "4294967295", "4294967296",
                                    "02147483647", "0000002147483648", "99999999999"};
  for (std::size_t length = 1; length <= 16; ++length) {
    texts.push_back(std::string("1234567890123456").substr(0, length));
    texts.push_back(std::string(length, '9'));
    texts.push_back(std::string(length - 1, '0') + "7");
  }
  for (const char* prefix : {"$", "x", "X", "0x", "0X"}) {
    for (std::size_t length = 1; length <= 9; ++length) {
      for (const std::string& digits : {std::string(length, 'F'), std::string(length, 'a'),
                                        "8" + std::string(length - 1, '0')}) {
        texts.push_back(prefix + digits);
      }
    }
  }
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    for (const char* sign : {"", "+", "-"}) {
      for (const char* line_end : {"\n", "\r\n"}) {
        const std::string line = sign + text + line_end;
        lines.push_back(line);
        for (std::size_t at = 0; at < line.size(); ++at) {
          // Bytes beside the digits' and letters' ranges, with and without the top bit.
          for (const char other : {'\x80', '\xFF', '\xB0', '\xC1', '\0', ' ', '\r', '\n', '\x1A',
                                   '/', ':', '@', 'G', '`', 'g'}) {
            std::string changed = line;
            changed[at] = other;
            lines.push_back(changed);
          }
        }
      }
    }
  }
  for (const std::string& line : lines) {
    const std::size_t size = line.size() + kPlainLineReach;
    const auto data = std::make_unique<char[]>(size);  // NUL bytes after the line
    std::memcpy(data.get(), line.data(), line.size());
    const PlainLine plain = ReadPlainLine(data.get());
    if (plain.next == nullptr) continue;  // left to the general way, which reads every line
    const std::size_t line_feed = line.find('\n');
    ASSERT_NE(line_feed, std::string::npos) << line;
    ASSERT_EQ(plain.next, data.get() + line_feed + 1) << line;
    std::string_view text(line.data(), line_feed);
    if (text.ends_with('\r')) text.remove_suffix(1);
    ASSERT_EQ(plain.value, TryParseInteger(text)) << line;
  }
}

TEST(FormatInteger, WritesPlainDecimal) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {540, "540"},
               {-1, "-1"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(FormatInteger(c.value).View(), c.text);
}

TEST(FormatInteger, GetsTheLengthRightAtEveryPowerOfTen) {
  for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const std::int64_t near : {power - 1, power, power + 1, -power + 1, -power, -power - 1}) {
      const auto value = static_cast<std::int32_t>(near);
      EXPECT_EQ(FormatInteger(value).View(), std::to_string(value));
    }
  }
}

TEST(FormatInteger, AgreesWithTheStandardLibrary) {
  // Every value below a million, then values spread over the whole range.
  for (std::int32_t value = -1000000; value <= 1000000; ++value) {
    ASSERT_EQ(FormatInteger(value).View(), std::to_string(value));
  }
  std::uint32_t pattern = 1;
  for (int i = 0; i < 1000000; ++i, pattern = pattern * 1664525u + 1013904223u) {
    const auto value = static_cast<std::int32_t>(pattern);
    ASSERT_EQ(FormatInteger(value).View(), std::to_string(value));
    ASSERT_EQ(TryParseInteger(FormatInteger(value).View()), value);
  }
}

}  // namespace
}  // namespace grayconv
