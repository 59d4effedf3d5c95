// Every read of the input asks for whole pages and puts those that start a page of the file at
// the start of a page of memory, on every path a run takes: the system copies file data fastest
// between places at the same offset within their pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lines/page_buffer.h"
#include "program/driver.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

using testing::FakePlatform;

std::string Lines(std::size_t count, const std::string& line) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += line;
  return lines;
}

TEST(PageAlignedReads, EveryReadOfEveryPathLandsOnAPageBoundary) {
  // Lines that do not fill whole pages, so that every chunk carries a partial line over.
  const std::string plain = Lines(60000, "-1234567\r\n") + Lines(30000, "$7F\n");
  const std::string long_line = std::string(400000, '0') + "7\n";
  struct Case {
    const char* name;
    std::string input;
    unsigned workers;
    std::size_t chunk_size;
  };
  const Case cases[] = {
      {"one thread", plain, 0, 0},
      {"chunks", plain, 2, ChunkSettings{}.chunk_size},
      {"chunks of an odd size", plain, 3, 10007},
      {"a long line read whole among the chunks", plain + long_line + plain, 2, 100000},
      {"lines longer than a block on one thread", long_line + plain + long_line, 0, 0},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.files["in"] = c.input;
    ConverterSettings settings;
    settings.workers = c.workers;
    settings.chunk_size = c.chunk_size;
    settings.blocks_before_chunks = 1;
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    ASSERT_EQ(RunProgram(platform, 4, argv, settings), 0)
        << c.name << ": " << platform.standard_error;
    ASSERT_GT(platform.reads.size(), 10u) << c.name;
    // The first read out of place, and how many are: one message a case, however many reads.
    std::size_t misplaced = 0;
    std::string first;
    for (std::size_t i = 0; i < platform.reads.size(); ++i) {
      const FakePlatform::ReadCall& read = platform.reads[i];
      const auto address = reinterpret_cast<std::uintptr_t>(read.destination.data());
      // Only the read that finds the end follows a read cut short.
      const bool in_place =
          read.position % kPageSize != 0
              ? i + 1 == platform.reads.size()
              : address % kPageSize == 0 && read.destination.size() % kPageSize == 0;
      if (in_place) continue;
      if (misplaced++ == 0) {
        first = "read " + std::to_string(i) + " of " + std::to_string(platform.reads.size()) +
                ": at byte " + std::to_string(read.position) + " of the file, " +
                std::to_string(read.destination.size()) + " bytes to " +
                std::to_string(address % kPageSize) + " past a page's start";
      }
    }
    EXPECT_EQ(misplaced, 0u) << c.name << ": reads out of place, the first " << first;
  }
}

}  // namespace
}  // namespace grayconv
