#include "lines/line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failures/failures.h"
#include "gray/gray_code.h"
#include "lines/line_conversion.h"
#include "tests/kernels/tested_kernels.h"
#include "tests/support/fake_platform.h"
#include "tests/support/same_bytes.h"
#include "text/number_text.h"

namespace grayconv {
namespace {

using testing::FakePlatform;
using testing::SameBytes;
using testing::SameSizes;
using Operation = FakePlatform::Operation;

TEST(LineWriter, EndsEveryLineWithCrLfAndWritesAllAtClose) {
  FakePlatform platform;
  platform.files["out"] = "old contents";
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("out"), 0);
  EXPECT_EQ(platform.files["out"], "");
  writer.PutLine("7");
  writer.PutLine("");
  writer.PutLine("-2147483648");
  EXPECT_EQ(platform.files["out"], "") << "written before the buffer was full";
  writer.CloseOutput();
  EXPECT_EQ(platform.files["out"], "7\r\n\r\n-2147483648\r\n");
  EXPECT_EQ(platform.OpenHandles(), 0);
}

TEST(LineWriter, WritesWholeBlocksWhenTheBufferFills) {
  FakePlatform platform;
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("out"), 0);
  const std::string line(98, '1');  // 100 bytes with CR LF
  std::string expected;
  // Enough lines to fill the buffer twice and part of a third time.
  for (int i = 0; i < 25000; ++i) {
    writer.PutLine(line);
    expected += line + "\r\n";
  }
  EXPECT_TRUE(SameSizes(platform.write_sizes, std::vector<std::size_t>(2, LineWriter::kBlockSize)));
  EXPECT_TRUE(SameBytes(platform.files["out"], expected.substr(0, platform.files["out"].size())));
  writer.CloseOutput();
  EXPECT_TRUE(SameBytes(platform.files["out"], expected));
}

TEST(LineWriter, MovesFormattedNumbersWholeAcrossBlockBoundaries) {
  FakePlatform platform;
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("out"), 0);
  std::string expected;
  std::uint32_t pattern = 7;
  // Numbers of every length, past several block boundaries.
  for (int i = 0; i < 500000; ++i, pattern = pattern * 1664525u + 1013904223u) {
    const auto value = static_cast<std::int32_t>(pattern) >> (i % 32);
    writer.PutLine(FormatInteger(value));
    expected += std::to_string(value) + "\r\n";
  }
  ASSERT_GT(expected.size(), 3 * LineWriter::kBlockSize);
  writer.CloseOutput();
  EXPECT_TRUE(SameBytes(platform.files["out"], expected));
}

TEST(LineWriter, CharacterDeviceGetsEachLineAtOnce) {
  FakePlatform platform;
  platform.kinds["tty"] = FileKind::Character;
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("tty"), 0);
  writer.PutLine("6");
  EXPECT_EQ(platform.files["tty"], "6\r\n");
  writer.PutLine("12");
  EXPECT_EQ(platform.files["tty"], "6\r\n12\r\n");
  writer.CloseOutput();
}

// Lines stored in the writer's buffer by a kernel of plain lines reach the file in the same writes
// as lines put one at a time: whole blocks on a disk, each line at once on a character device. The
// lines put one at a time are put once for each kind, for every kernel to be held to.
TEST(LineWriter, LinesStoredInPlaceGoOutAsLinesPutOneByOne) {
  // Enough lines for three written blocks; on a character device, where each line is a write of
  // its own whatever the blocks, the first thousand of them.
  constexpr std::size_t kLines = 300000;
  constexpr std::size_t kCharacterLines = 1000;
  std::string data;
  std::size_t character_size = 0;
  std::uint32_t pattern = 7;
  for (std::size_t i = 0; i < kLines; ++i, pattern = pattern * 1664525u + 1013904223u) {
    data += std::to_string(static_cast<std::int32_t>(pattern) >> (i % 32)) + "\n";
    if (i + 1 == kCharacterLines) character_size = data.size();
  }
  for (const FileKind kind : {FileKind::Disk, FileKind::Character}) {
    const std::size_t lines = kind == FileKind::Disk ? kLines : kCharacterLines;
    const std::string_view kind_data =
        std::string_view(data).substr(0, kind == FileKind::Disk ? data.size() : character_size);
    FakePlatform one_by_one;
    one_by_one.kinds["out"] = kind;
    LineWriter expected(one_by_one);
    ASSERT_EQ(expected.CreateOutput("out"), 0);
    for (std::size_t at = 0; at < kind_data.size(); at = kind_data.find('\n', at) + 1) {
      expected.PutLine(FormatInteger(
          BinToGray(ParseInteger(kind_data.substr(at, kind_data.find('\n', at) - at)))));
    }
    expected.CloseOutput();
    std::string padded = std::string(kind_data) + std::string(kPlainLineReach, '\0');
    for (const NamedKernel& named : TestedPlainLinesKernels()) {
      FakePlatform in_place;
      in_place.kinds["out"] = kind;
      LineWriter writer(in_place);
      ASSERT_EQ(writer.CreateOutput("out"), 0);
      ASSERT_EQ(ConvertLinesInMemory(padded.data(), padded.data() + kind_data.size(),
                                     LastLine::kWhole, ConvertMode::Encode, writer, named.kernel),
                padded.data() + kind_data.size());
      writer.CloseOutput();
      EXPECT_TRUE(SameBytes(in_place.files["out"], one_by_one.files["out"])) << named.name;
      EXPECT_TRUE(SameSizes(in_place.write_sizes, one_by_one.write_sizes)) << named.name;
      EXPECT_GE(in_place.write_sizes.size(), kind == FileKind::Disk ? 3u : lines);
    }
  }
}

TEST(LineWriter, RefusesAFileOfUnknownKind) {
  FakePlatform platform;
  platform.kinds["odd"] = FileKind::Unknown;
  LineWriter writer(platform);
  EXPECT_EQ(writer.CreateOutput("odd"), 105);
  EXPECT_EQ(platform.OpenHandles(), 0);
}

// Puts lines of one to three digits adding up to exactly `bytes` bytes with their CR LF
// (3, 6, 7, 8, 9, ... bytes can be made so), and returns what was put.
std::string PutLinesTotalling(LineWriter& writer, std::size_t bytes) {
  std::string put;
  // A line of d digits takes d + 2 bytes. The first line takes up the remainder of 3 and single
  // digits follow: for 128 the remainder is 2, so "999" takes 5 bytes and 41 lines of 3 bytes make
  // up 123. Totals of 1 or 2 cannot be made, which the check below catches.
  const std::size_t first_digits = bytes % 3 == 0 ? 1 : bytes % 3 == 1 ? 2 : 3;
  for (std::string digits(first_digits, '9'); put.size() < bytes; digits = "9") {
    writer.PutLine(digits);
    put += digits + "\r\n";
  }
  EXPECT_EQ(put.size(), bytes);
  return put;
}

TEST(LineWriter, FailureLeavesOnlyWholeReleaseUnits) {
  constexpr std::size_t kBlock = LineWriter::kBlockSize;
  for (const std::size_t produced :
       {std::size_t{0}, std::size_t{3}, std::size_t{127}, std::size_t{128}, std::size_t{129},
        std::size_t{300}, kBlock + 5, kBlock + 200}) {
    FakePlatform platform;
    std::string put;
    {
      LineWriter writer(platform);
      ASSERT_EQ(writer.CreateOutput("out"), 0);
      put = PutLinesTotalling(writer, produced);
      // Left unclosed, as when a failure passes through on its way to the report.
    }
    const std::size_t kept = produced - produced % LineWriter::kReleaseUnit;
    EXPECT_TRUE(SameBytes(platform.files["out"], put.substr(0, kept))) << produced << " bytes put";
    EXPECT_EQ(platform.OpenHandles(), 0);
  }
}

TEST(LineWriter, NothingMoreIsWrittenAfterAFailedWrite) {
  FakePlatform platform;
  {
    LineWriter writer(platform);
    ASSERT_EQ(writer.CreateOutput("out"), 0);
    platform.FailOn(Operation::Write, 2, 101);
    const std::string line(126, '3');  // a whole release unit with CR LF
    // The second write, which fails, comes after two blocks of lines: twice as many bound the loop.
    constexpr std::size_t kBound = 4 * LineWriter::kBlockSize / LineWriter::kReleaseUnit;
    try {
      for (std::size_t i = 0; i < kBound; ++i) writer.PutLine(line);
      FAIL() << "no write failed in " << kBound << " lines";
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.Code(), 101);
    }
  }
  EXPECT_EQ(platform.files["out"].size(), LineWriter::kBlockSize);
  EXPECT_EQ(platform.write_sizes.size(), 1u);
}

TEST(LineWriter, FailedWriteOutAtCloseRaisesWithoutClosingThenOnlyReleases) {
  FakePlatform platform;
  {
    LineWriter writer(platform);
    ASSERT_EQ(writer.CreateOutput("out"), 0);
    // More than a release unit waits in the buffer, which the release must not write again.
    PutLinesTotalling(writer, LineWriter::kReleaseUnit + 3);
    // Set after the lines are put: they still wait in the buffer, so the write that fails is the
    // one CloseOutput makes.
    platform.FailOn(Operation::Write, 1, 112);
    try {
      writer.CloseOutput();
      FAIL() << "no failure raised";
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.Code(), 112);
    }
    // CloseOutput gives up at the failed write, so the handle stays open until the destructor
    // releases it.
    EXPECT_EQ(platform.OpenHandles(), 1) << "closed after the write-out failed";
  }
  EXPECT_EQ(platform.OpenHandles(), 0) << "not released";
  EXPECT_EQ(platform.files["out"], "") << "written again after the write-out failed";
}

// Room is reserved for each block just before it is written, with the signals held until the
// write returns, the write after a failed reservation too (it may have made part of the room);
// where reserving fails, the writes are the same as without, and no more room is asked for.
// Where the platform never reserves for the file (a pipe, say, whose write may wait for as long
// as its reader does), no write holds the signals.
TEST(LineWriter, ReservesEachBlockAndAFailedReservationChangesNothing) {
  constexpr std::size_t kProduced = 2 * LineWriter::kBlockSize + 300;
  FakePlatform reference;
  {
    LineWriter writer(reference);
    ASSERT_EQ(writer.CreateOutput("out"), 0);
    PutLinesTotalling(writer, kProduced);
    writer.CloseOutput();
  }
  ASSERT_EQ(reference.write_sizes.size(), 3u);
  struct Case {
    const char* what;
    bool reserves;
    int failing_reservation;  // 0: none fails
    std::size_t reservations;
    std::size_t held_writes;
  };
  for (const Case& c : {Case{"every block reserved", true, 0, 3, 3},
                        Case{"the platform does not reserve", false, 0, 0, 0},
                        Case{"the first reservation fails", true, 1, 0, 1},
                        Case{"the second reservation fails", true, 2, 1, 2},
                        Case{"the last reservation fails", true, 3, 2, 3}}) {
    FakePlatform platform;
    platform.reserves = c.reserves;
    if (c.failing_reservation != 0) platform.FailOn(Operation::Reserve, c.failing_reservation, 101);
    LineWriter writer(platform);
    ASSERT_EQ(writer.CreateOutput("out"), 0);
    PutLinesTotalling(writer, kProduced);
    writer.CloseOutput();
    EXPECT_TRUE(SameBytes(platform.files["out"], reference.files["out"])) << c.what;
    EXPECT_TRUE(SameSizes(platform.write_sizes, reference.write_sizes)) << c.what;
    EXPECT_TRUE(SameSizes(platform.reservations,
                          std::vector<std::size_t>(
                              reference.write_sizes.begin(),
                              reference.write_sizes.begin() + static_cast<long>(c.reservations))))
        << c.what;
    EXPECT_EQ(platform.reserved_writes, c.reservations) << c.what;
    EXPECT_EQ(platform.misplaced_writes, 0u) << c.what;
    EXPECT_EQ(platform.writes_with_signals_held, c.held_writes) << c.what;
  }
}

TEST(LineWriter, ReservesNothingForACharacterDevice) {
  FakePlatform platform;
  platform.kinds["tty"] = FileKind::Character;
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("tty"), 0);
  writer.PutLine("1");
  writer.PutLine("2");
  writer.CloseOutput();
  EXPECT_EQ(platform.files["tty"], "1\r\n2\r\n");
  EXPECT_TRUE(platform.reservations.empty());
}

TEST(LineWriter, FailedCloseRaises) {
  FakePlatform platform;
  LineWriter writer(platform);
  ASSERT_EQ(writer.CreateOutput("out"), 0);
  writer.PutLine("1");
  platform.FailOn(Operation::Close, 1, 5);
  EXPECT_THROW(writer.CloseOutput(), EInOutError);
  // The buffer is written before the handle is closed, so the file is complete even though the
  // close failed.
  EXPECT_EQ(platform.files["out"], "1\r\n");
}

}  // namespace
}  // namespace grayconv
