// Runs in chunks on more threads held to the one-thread run: the same output bytes, report,
// status and open handles, with failures at and around every chunk seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lines/line_writer.h"
#include "platform/error_codes.h"
#include "program/driver.h"
#include "tests/kernels/tested_kernels.h"
#include "tests/support/byte_difference.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

using namespace std::string_literals;
using testing::ByteDifference;
using testing::FakePlatform;
using Operation = FakePlatform::Operation;

// Lines of every form, plain and not, so that chunks hold both.
const std::string kForms[] = {
    "12\n",    "$1F\r\n", "  7\n",  "1\r2\n",        "00000000000000000005\n",
    "9\0x\n"s, "-0x10\n", "+8\r\n", "-2147483648\n", "x7fffffff\n"};

std::string MixedLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += kForms[i % std::size(kForms)];
  return lines;
}

struct Failure {
  Operation operation;
  int nth_call = 0;  // 0: nothing fails
};

struct Outcome {
  int status;
  std::string output;
  std::string report;
  int open_handles;
  std::string input;
};

// One run of grayconv K over the fake platform; reads bring at most `max_read` bytes.
Outcome RunK(const std::string& input, unsigned workers, std::size_t chunk_size,
             std::size_t max_read, Failure failure = {},
             PlainLinesKernel kernel = ChosenPlainLinesKernel()) {
  FakePlatform platform;
  platform.files["in"] = input;
  platform.max_read = max_read;
  if (failure.nth_call != 0) platform.FailOn(failure.operation, failure.nth_call, 5);
  ConverterSettings settings;
  settings.workers = workers;
  settings.chunk_size = chunk_size;
  settings.blocks_before_chunks = 1;  // chunks take over after the first read
  settings.kernel = kernel;
  const char* const argv[] = {"grayconv", "K", "in", "out"};
  const int status = RunProgram(platform, 4, argv, settings);
  return {status, platform.files["out"], platform.standard_error, platform.OpenHandles(),
          platform.files["in"]};
}

// Whether a run in chunks gave what the one-thread run gave, and closed every file; what differs,
// when not. A test stops at the first run that differs (ASSERT_TRUE): a fault shows in most of
// its hundreds of runs alike.
::testing::AssertionResult SameOutcome(const Outcome& chunked, const Outcome& alone) {
  std::string differences;
  const auto add = [&differences](const std::string& what, const std::string& difference) {
    if (!difference.empty()) differences += (differences.empty() ? "" : "\n") + what + difference;
  };
  add("status ", chunked.status == alone.status ? ""
                                                : std::to_string(chunked.status) + ", expected " +
                                                      std::to_string(alone.status));
  add("output: ", ByteDifference(chunked.output, alone.output));
  add("report: ", ByteDifference(chunked.report, alone.report));
  add("open handles: ", chunked.open_handles == 0 ? "" : std::to_string(chunked.open_handles));
  add("input: ", ByteDifference(chunked.input, alone.input));
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences;
}

constexpr unsigned kWorkerCounts[] = {1, 2, 3, 8};

// A kernel's part in a run is to convert what each chunk holds into the room its worker has, and
// that follows from the input, the chunk size and the reads; the number of workers shares the
// chunks out among threads. So each set of those runs every kernel and every number of workers,
// not every pair of them: the set's `turn`th run has the kernel and the number of workers that
// RunOfASet gives, and from set to set every kernel meets every number of workers.
std::size_t RunsOfASet() {
  return std::max(TestedPlainLinesKernels().size(), std::size(kWorkerCounts));
}
struct KernelAndWorkers {
  const NamedKernel& named;
  unsigned workers;
};
KernelAndWorkers RunOfASet(std::size_t set, std::size_t turn) {
  const std::span<const NamedKernel> kernels = TestedPlainLinesKernels();
  return {kernels[turn % kernels.size()], kWorkerCounts[(set + turn) % std::size(kWorkerCounts)]};
}

TEST(ConvertInChunks, ConvertsLikeOneThreadWhateverTheChunksAndReads) {
  const std::string inputs[] = {
      MixedLines(300),
      MixedLines(300) + "123",                // a last line without its end
      MixedLines(50) + "\x1A" + "garbage\n",  // the data ends at Ctrl-Z
      MixedLines(40) + std::string(5000, ' ') + "42\n" +
          MixedLines(40),  // a line longer than a chunk
      // Lines converted longer than their text, more than a worker's buffer holds.
      MixedLines(10) +
          [] {
            std::string lines;
            for (int i = 0; i < 1000; ++i) lines += "-1\n";
            return lines;
          }() +
          MixedLines(10),
  };
  for (const std::string& input : inputs) {
    // Each kernel's runs, on one thread and in chunks, are held to the portable kernel's on one.
    const Outcome alone = RunK(input, 0, 0, 7, {}, ConvertPlainLinesPortable);
    ASSERT_EQ(alone.status, 0);
    for (const NamedKernel& named : TestedPlainLinesKernels()) {
      ASSERT_TRUE(SameOutcome(RunK(input, 0, 0, 7, {}, named.kernel), alone)) << named.name;
    }
    std::size_t set = 0;
    for (const std::size_t chunk_size : {1, 16, 100, 4096}) {
      for (const std::size_t max_read : {1, 7, 64}) {
        for (std::size_t turn = 0; turn < RunsOfASet(); ++turn) {
          const auto [named, workers] = RunOfASet(set, turn);
          ASSERT_TRUE(
              SameOutcome(RunK(input, workers, chunk_size, max_read, {}, named.kernel), alone))
              << named.name << ", " << workers << " workers, chunks of " << chunk_size
              << ", reads of " << max_read;
        }
        ++set;
      }
    }
  }
}

const std::string kZeros(150000, '0');

TEST(ConvertInChunks, ConvertsLinesLongerThanAChunkInTheirPlace) {
  const std::string inputs[] = {
      MixedLines(4000) + kZeros + "42\n" + MixedLines(4000),
      MixedLines(4000) + kZeros + "1\n" + kZeros + "2\r\n" + MixedLines(10),  // one after another
      MixedLines(4000) + kZeros + "\r3\r" + kZeros + "4\r\n",                 // CRs to drop
      MixedLines(4000) + "5" + std::string(1, '\0') + kZeros,                 // the last line
      MixedLines(4000) + kZeros + "x\n" + MixedLines(10),                     // a bad one
  };
  for (const std::string& input : inputs) {
    const Outcome alone = RunK(input, 0, 0, 65536);
    for (const unsigned workers : {1u, 3u}) {
      for (const std::size_t chunk_size : {100, 100000}) {
        for (const std::size_t max_read : {4096, 65536}) {
          ASSERT_TRUE(SameOutcome(RunK(input, workers, chunk_size, max_read), alone))
              << workers << " workers, chunks of " << chunk_size << ", reads of " << max_read;
        }
      }
    }
  }
}

TEST(ConvertInChunks, WorkersOnlyWhereTheProcessMayUseMoreThanOneProcessor) {
  for (const unsigned processors : {1u, 2u}) {
    FakePlatform platform;
    platform.files["in"] = MixedLines(200000);
    platform.usable_processors = processors;
    const std::thread::id caller = std::this_thread::get_id();
    bool read_elsewhere = false;
    platform.on_read = [&] { read_elsewhere |= std::this_thread::get_id() != caller; };
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    ASSERT_EQ(RunProgram(platform, 4, argv), 0);
    EXPECT_EQ(read_elsewhere, processors > 1) << processors << " processors";
  }
}

TEST(ConvertInChunks, BadLineAnywhereGivesTheOneThreadOutputAndReport) {
  // A bad line at every place in turn, so at, just before and just after every chunk seam.
  const std::size_t count = 120;
  for (std::size_t bad = 0; bad < count; ++bad) {
    std::string input;
    for (std::size_t i = 0; i < count; ++i) input += i == bad ? "4 2\n" : kForms[i % 10];
    const Outcome alone = RunK(input, 0, 0, 13, {}, ConvertPlainLinesPortable);
    ASSERT_EQ(alone.status, 1);
    for (std::size_t turn = 0; turn < RunsOfASet(); ++turn) {
      const auto [named, workers] = RunOfASet(bad, turn);
      ASSERT_TRUE(SameOutcome(RunK(input, workers, 24, 13, {}, named.kernel), alone))
          << "bad line " << bad << ", " << workers << " workers, " << named.name;
    }
  }
}

void ExpectFailuresGiveTheOneThreadRun(const std::string& input, std::size_t chunk_size,
                                       std::size_t max_read, const std::vector<Failure>& failures) {
  for (const Failure& failure : failures) {
    const Outcome alone = RunK(input, 0, 0, max_read, failure);
    for (const unsigned workers : kWorkerCounts) {
      ASSERT_TRUE(SameOutcome(RunK(input, workers, chunk_size, max_read, failure), alone))
          << "call " << failure.nth_call << " of operation " << static_cast<int>(failure.operation)
          << ", " << workers << " workers";
    }
  }
}

TEST(ConvertInChunks, FailedReadWithinALongLineGivesTheOneThreadOutputAndReport) {
  // Every read fails in turn: before, within and after lines longer than a chunk.
  const std::string input =
      MixedLines(4000) + kZeros + "42\n" + MixedLines(10) + kZeros + "7" + MixedLines(4000);
  const int reads = static_cast<int>(input.size() / 4000) + 2;
  std::vector<Failure> failures;
  for (int read = 1; read <= reads; ++read) failures.push_back({Operation::Read, read});
  ExpectFailuresGiveTheOneThreadRun(input, 10000, 4000, failures);
}

TEST(ConvertInChunks, FailedReadOrCloseGivesTheOneThreadOutputAndReport) {
  // Every read and both closes fail in turn. The input is 73 reads of 400 bytes, and 400 and the
  // 73 bytes of the ten kForms have no common factor: so the failed reads end the data at every
  // place among those ten lines, in chunks of two and a half reads.
  const std::string input = MixedLines(4000);
  const int reads = static_cast<int>(input.size() / 400) + 2;
  std::vector<Failure> failures;
  for (int read = 1; read <= reads; ++read) failures.push_back({Operation::Read, read});
  failures.push_back({Operation::Close, 1});
  failures.push_back({Operation::Close, 2});
  ExpectFailuresGiveTheOneThreadRun(input, 1000, 400, failures);
}

TEST(ConvertInChunks, FailedWriteGivesTheOneThreadOutputAndReport) {
  // Enough lines for several written blocks: every write fails in turn.
  const std::string input = MixedLines(600000);
  const Outcome whole = RunK(input, 0, 0, 4000);
  ASSERT_EQ(whole.status, 0);
  const int writes = static_cast<int>(whole.output.size() / LineWriter::kBlockSize) + 1;
  ASSERT_GE(writes, 3);
  std::vector<Failure> failures;
  for (int write = 1; write <= writes; ++write) failures.push_back({Operation::Write, write});
  ExpectFailuresGiveTheOneThreadRun(input, 10000, 4000, failures);
}

TEST(ConvertInChunks, StopsReadingALongLineOnceAWriteHasFailed) {
  // The lines before the long line fill the first written block just before it (each converts
  // to 4 bytes). That write, which fails, waits until the reader is well inside the long line,
  // whose reads are slowed from there so that the reader does not reach its end first. The run
  // has ended at that write: the rest of the line must not be read.
  std::string before;
  for (std::size_t i = 0; i < LineWriter::kBlockSize / 4 + 10; ++i) before += "12\n";
  const std::string long_line = std::string(std::size_t{2} << 20, '0') + "1\n";
  const std::string input = before + long_line + MixedLines(10);
  constexpr std::size_t kRead = 4096;
  constexpr std::size_t kChunkSize = 10000;
  // Past the start that the chunk holds: the rest of the line is being read.
  const std::size_t rest_of_line = before.size() + 2 * kChunkSize;
  const std::size_t rest_reads = (long_line.size() - 2 * kChunkSize) / kRead;
  const Failure failed_write = {Operation::Write, 1};
  const Outcome alone = RunK(input, 0, 0, kRead, failed_write);
  ASSERT_EQ(alone.status, 1);
  for (const unsigned workers : {1u, 3u}) {
    FakePlatform platform;
    platform.files["in"] = input;
    platform.max_read = kRead;
    platform.FailOn(failed_write.operation, failed_write.nth_call, 5);
    const auto in_rest = [&](const FakePlatform::ReadCall& read) {
      return read.position >= rest_of_line;
    };
    std::atomic<bool> reading_rest = false;
    platform.on_read = [&] {
      if (!platform.reads.empty() && in_rest(platform.reads.back())) {
        reading_rest = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    platform.on_write = [&] {
      for (int wait = 0; wait < 10000 && !reading_rest; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    ConverterSettings settings;
    settings.workers = workers;
    settings.chunk_size = kChunkSize;
    settings.blocks_before_chunks = 1;
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    const int status = RunProgram(platform, 4, argv, settings);
    ASSERT_TRUE(SameOutcome({status, platform.files["out"], platform.standard_error,
                             platform.OpenHandles(), platform.files["in"]},
                            alone))
        << workers << " workers";
    ASSERT_TRUE(reading_rest) << workers << " workers: the write failed before the long line";
    const auto reads_in_rest = std::ranges::count_if(platform.reads, in_rest);
    EXPECT_LT(static_cast<std::size_t>(reads_in_rest), rest_reads / 2)
        << workers << " workers read " << reads_in_rest << " of the long line's " << rest_reads
        << " after the start, the run having failed";
  }
}

TEST(ConvertInChunks, BadLineBeforeAFailedReadIsTheOneReported) {
  // The bad line lies in an early chunk; the read that fails comes later and must not show.
  std::string input = MixedLines(200) + "bad\n" + MixedLines(2000);
  for (const unsigned workers : kWorkerCounts) {
    const Outcome chunked = RunK(input, workers, 64, 100, {Operation::Read, 60});
    EXPECT_EQ(chunked.status, 1);
    EXPECT_NE(chunked.report.find("'bad' is not a valid integer value."), std::string::npos)
        << chunked.report;
    ASSERT_TRUE(SameOutcome(chunked, RunK(input, 0, 0, 100, {Operation::Read, 60})))
        << "bad line, then read";
  }
}

}  // namespace
}  // namespace grayconv
