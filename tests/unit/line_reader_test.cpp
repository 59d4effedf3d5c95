#include "lines/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failures/failures.h"
#include "tests/support/fake_platform.h"
#include "tests/support/same_bytes.h"

namespace grayconv {
namespace {

using namespace std::string_literals;
using testing::Abbreviated;
using testing::FakePlatform;
using testing::SameBytes;

// Every line the reader hands out before it says the input is exhausted: no more than the input
// has bytes, since every line takes one at least.
std::vector<std::string> ReadAll(FakePlatform& platform) {
  LineReader reader(platform);
  EXPECT_EQ(reader.OpenInput("in"), 0);
  std::vector<std::string> lines;
  const std::size_t bound = platform.files["in"].size();
  while (!reader.Exhausted()) {
    if (lines.size() == bound) {
      ADD_FAILURE() << "not exhausted after " << bound << " lines";
      break;
    }
    lines.emplace_back(reader.NextLine());
  }
  EXPECT_EQ(reader.NextLine(), "") << "a line after the data was exhausted";
  reader.CloseInput();
  return lines;
}

// The lines joined, each ended by a LF, which no line holds: compared so, the first difference
// is named by its line, and a long line is not printed whole.
std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

struct SplitCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsLinesWhateverTheReadSizes) {
  const std::string long_line(300, '7');
  const std::string longer_than_a_block(LineReader::kBlockSize + 100, '5');
  const SplitCase cases[] = {
      {"", {}},
      {"7", {"7"}},
      {"7\r\n", {"7"}},
      {"7\r\n\r\n", {"7", ""}},
      {"5\n6", {"5", "6"}},
      {"5\n\n6\n", {"5", "", "6"}},
      {"1\r2\r\n", {"12"}},
      {"1\r\r\n2\r", {"1", "2"}},
      {"\r\n", {""}},
      {"12\x1A"
       "34\r\n",
       {"12"}},
      {"12\x1A\r\n34\r\n", {"12"}},
      {"12\r\n\x1A"
       "34\r\n",
       {"12"}},
      {"\x1A"
       "7\r\n",
       {}},
      {long_line + "\r\n", {long_line}},
      {"1\r\n" + longer_than_a_block + "\r\n2", {"1", longer_than_a_block, "2"}},
      {"a\0b\r\n"s, {"a\0b"s}},
      // lone CRs among many CR LF line ends, where whole blocks are checked at once
      {"10\r\n11\r\n12\r\n13\r\n14\r1\r\n", {"10", "11", "12", "13", "141"}},
      {"1\r2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n", {"12", "3", "4", "5", "6", "7", "8"}},
      {"1\r\n2\r\n3\r\n4\r\n5\r\r\n6\r\n7\r\n8\r\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"1000000\r\n2000000\r2\r\n3\r\n", {"1000000", "20000002", "3"}},
      {"1000000\r\n20000000\r\r\n", {"1000000", "20000000"}},
      {"1000000\r\n2000000\r\n300000\r", {"1000000", "2000000", "300000"}},
  };
  // Short reads put block boundaries everywhere, between a CR and its LF among them.
  for (const std::size_t max_read :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, LineReader::kBlockSize}) {
    for (const SplitCase& c : cases) {
      FakePlatform platform;
      platform.files["in"] = c.bytes;
      platform.max_read = max_read;
      EXPECT_TRUE(SameBytes(Joined(ReadAll(platform)), Joined(c.lines)))
          << "reads of " << max_read << " bytes from " << Abbreviated(c.bytes, 40);
    }
  }
}

TEST(LineReader, NeverReadsPastCtrlZ) {
  FakePlatform platform;
  platform.files["in"] = "1\r\n\x1A" + std::string(LineReader::kBlockSize * 2, '9');
  platform.max_read = 4;
  // A read past the Ctrl-Z would fail.
  platform.FailOn(FakePlatform::Operation::Read, 2, 5);
  EXPECT_TRUE(SameBytes(Joined(ReadAll(platform)), "1\n"));
}

TEST(LineReader, OpenReportsTheCodeWithoutRaising) {
  FakePlatform platform;
  LineReader reader(platform);
  EXPECT_EQ(reader.OpenInput("missing"), 2);
}

TEST(LineReader, FailedReadsAndCloseRaiseWithTheirCode) {
  const struct {
    FakePlatform::Operation operation;
    int nth_call;
    int code;
  } cases[] = {{FakePlatform::Operation::Read, 1, 5},
               {FakePlatform::Operation::Read, 2, 32},
               {FakePlatform::Operation::Close, 1, 6}};
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.files["in"] = "1\n2\n3\n";
    platform.max_read = 2;
    platform.FailOn(c.operation, c.nth_call, c.code);
    LineReader reader(platform);
    ASSERT_EQ(reader.OpenInput("in"), 0);
    try {
      // The data holds three lines: the bound is well past them.
      for (int line = 0; line < 100 && !reader.Exhausted(); ++line) reader.NextLine();
      reader.CloseInput();
      ADD_FAILURE() << "no failure raised for code " << c.code;
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.Code(), c.code);
    }
  }
}

}  // namespace
}  // namespace grayconv
