/*
 * Runs the converter end to end against an in-memory platform and checks the file contents, status
 * and error text it leaves. RunConverter gets its arguments ready-made: a wrong call returns 0
 * like a good one, and a bad line throws EConvertError. RunProgram takes argc and argv, drops
 * empty arguments, and turns a failure into status 1. Tests that take the kernels from
 * TestedPlainLinesKernels repeat their cases for each, since the choice of kernel must not change
 * the result.
 */
#include "program/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "tests/kernels/tested_kernels.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

using namespace std::string_literals;
using testing::FakePlatform;

// Put in "out" before a run, so that an output never opened can be told from one opened and left
// empty.
constexpr const char* kUntouched = "left alone";

// A run on the calling thread with this kernel for the plain lines.
ConverterSettings WithKernel(const NamedKernel& named) {
  ConverterSettings settings;
  settings.kernel = named.kernel;
  return settings;
}

// One call and its effect on "out". The status is not listed because it is 0 in each case, wrong
// calls included.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;   // the bytes of "in"
  const char* output;  // what "out" holds afterwards; kUntouched: as before the run
};

TEST(RunConverter, FollowsTheCallAndConvertsLineByLine) {
  const RunCase cases[] = {
      {"no arguments", {}, "4\r\n", kUntouched},
      {"two arguments", {"K", "in"}, "4\r\n", kUntouched},
      {"four arguments", {"K", "in", "out", "extra"}, "4\r\n", kUntouched},
      {"missing input", {"K", "missing", "out"}, "4\r\n", kUntouched},
      {"unknown letter empties the output", {"X", "in", "out"}, "4\r\n", ""},
      {"non-ASCII letter", {"\xEB", "in", "out"}, "4\r\n", ""},
      {"encode", {"K", "in", "out"}, "4\r\n5\r\n6\r\n7\r\n", "6\r\n7\r\n5\r\n4\r\n"},
      {"decode", {"D", "in", "out"}, "4\r\n5\r\n6\r\n7\r\n", "7\r\n6\r\n4\r\n5\r\n"},
      {"lower-case letter", {"k", "in", "out"}, "4\n", "6\r\n"},
      {"only the first character counts", {"Kxyz", "in", "out"}, "4\n", "6\r\n"},
      {"decode lower case", {"dK", "in", "out"}, "4\n", "7\r\n"},
      {"negative encodes", {"K", "in", "out"}, "-1\n", "-2147483648\r\n"},
      {"negative decodes to zero", {"D", "in", "out"}, "-1\n", "0\r\n"},
      {"hexadecimal", {"D", "in", "out"}, "$FF\n", "170\r\n"},
      {"leading spaces", {"K", "in", "out"}, "  12\n", "10\r\n"},
      {"no final line end", {"K", "in", "out"}, "5", "7\r\n"},
      {"data ends at Ctrl-Z", {"K", "in", "out"}, "4\r\n\x1A garbage", "6\r\n"},
  };
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    for (const RunCase& c : cases) {
      FakePlatform platform;
      platform.files["in"] = c.input;
      // The output exists beforehand: a wrong number of arguments or a missing input must keep
      // this text, while an unknown letter leaves the file empty.
      platform.files["out"] = kUntouched;
      EXPECT_EQ(RunConverter(platform, c.arguments, WithKernel(named)), 0) << c.name;
      EXPECT_EQ(platform.files["out"], c.output) << c.name << ", " << named.name;
      EXPECT_EQ(platform.files["in"], c.input) << c.name;
      EXPECT_EQ(platform.standard_error, "") << c.name;
      // Trying to open a missing input must not create it. The check uses contains because
      // indexing the map would add the entry itself.
      EXPECT_FALSE(platform.files.contains("missing")) << c.name;
    }
  }
}

// The stray CR in "1\r2" is dropped, giving 12 and so 10; "9\0x" counts as 9 and gives 13; -0x10
// is -16 and gives -2147483640. The last line, 300, has no line end and still gives 442.
TEST(RunConverter, GivesTheSameOutputHoweverTheReadsSplitTheLines) {
  // Plain lines, read in place, among lines of every other form, which go the general way.
  const std::string input = "12\n$1F\r\n  7\n1\r2\n00000000000000000005\n9\0x\n-0x10\n12\n300"s;
  const std::string expected = "10\r\n16\r\n4\r\n10\r\n7\r\n13\r\n-2147483640\r\n10\r\n442\r\n";
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    // From one byte a read up to the whole input in one, so that a read ends at every position,
    // between a CR and its LF and inside each number too.
    for (std::size_t max_read = 1; max_read <= input.size(); ++max_read) {
      FakePlatform platform;
      platform.files["in"] = input;
      platform.max_read = max_read;
      EXPECT_EQ(RunConverter(platform, {"K", "in", "out"}, WithKernel(named)), 0);
      EXPECT_EQ(platform.files["out"], expected) << "reads of " << max_read << ", " << named.name;
    }
  }
}

// Opening the output would empty the input before it was read. Decoding 4 gives 7, so a run that
// went ahead would show in the file.
TEST(RunConverter, RefusesToWriteItsOwnInput) {
  FakePlatform platform;
  platform.files["in"] = "4\r\n";
  EXPECT_EQ(RunConverter(platform, {"D", "in", "in"}), 0);
  EXPECT_EQ(platform.files["in"], "4\r\n");
}

TEST(RunConverter, LeavesNoOutputWhenTheInputCannotBeOpened) {
  FakePlatform platform;
  EXPECT_EQ(RunConverter(platform, {"K", "missing", "out"}), 0);
  EXPECT_FALSE(platform.files.contains("out"));
}

// Leading spaces are accepted before a number, but a trailing space, a line of spaces only and an
// empty line are not. An input without any bytes fails as well, quoting an empty line. The quoted
// text has no line end.
TEST(RunConverter, BadLinesRaiseQuotingTheLine) {
  const struct {
    const char* input;
    const char* line;
  } cases[] = {
      {"", ""}, {"7\r\n\r\n", ""}, {"12 \r\n", "12 "}, {"1\n2\nabc\n4\n", "abc"}, {"   \n", "   "}};
  for (const NamedKernel& named : TestedPlainLinesKernels()) {
    for (const auto& c : cases) {
      FakePlatform platform;
      platform.files["in"] = c.input;
      try {
        RunConverter(platform, {"K", "in", "out"}, WithKernel(named));
        ADD_FAILURE() << "no failure for '" << c.input << "', " << named.name;
      } catch (const EConvertError& failure) {
        // Lines before the bad one are good, so this also shows that the failure names the right
        // line: "abc" is the third of four.
        EXPECT_EQ(failure.LineStart(), c.line) << named.name;
      }
    }
  }
}

TEST(RunProgram, EndsWithStatusOneAndWholeBlocksAfterAFailure) {
  // 50 lines of "6\r\n" (150 bytes), then a bad line: one whole 128-byte block survives.
  std::string input;
  for (int i = 0; i < 50; ++i) input += "4\n";
  input += "oops\n5\n";
  FakePlatform platform;
  platform.files["in"] = input;
  const char* const argv[] = {"grayconv", "K", "in", "out"};
  EXPECT_EQ(RunProgram(platform, 4, argv), 1);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "6\r\n";
  // The cut ignores line ends: 128 bytes are 42 lines of 3 bytes and then "6\r" from the next one.
  // The other 22 bytes are dropped.
  EXPECT_EQ(platform.files["out"], expected.substr(0, 128));
  EXPECT_EQ(platform.OpenHandles(), 0);
}

TEST(RunProgram, ReportsEveryFailedReadWriteAndClose) {
  using Operation = FakePlatform::Operation;
  std::string input;
  std::string converted;
  for (int i = 0; i < 100; ++i) {
    input += "4\n";
    converted += "6\r\n";
  }
  // Reads of 16 bytes: reads 1 to 13 bring the data, read 14 is the end test that finds its end.
  const struct {
    const char* name;
    Operation operation;
    // Counted separately for each operation. The output is closed before the input, so close 1 is
    // the output's and close 2 the input's.
    int nth_call;
    int code;
    const char* message;
    // The length of the converted text that survives. Nine good reads bring 144 bytes, or 72
    // lines, which make 216 bytes of output, and 128 of them are kept. At the end test all 300
    // bytes are waiting and 256 are kept. Once the write-out at close has succeeded, a failed
    // close loses nothing.
    std::size_t output_bytes;
  } cases[] = {
      {"first read", Operation::Read, 1, 5, "File access denied.", 0},
      {"read after 216 bytes of output", Operation::Read, 10, 32, "I/O error 32.", 128},
      {"end test after the last line", Operation::Read, 14, 4, "Too many open files.", 256},
      {"write-out at close", Operation::Write, 1, 101, "Disk full.", 0},
      {"closing the output", Operation::Close, 1, 6, "I/O error 6.", 300},
      {"closing the input", Operation::Close, 2, 3, "Invalid filename.", 300},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.files["in"] = input;
    platform.max_read = 16;
    platform.FailOn(c.operation, c.nth_call, c.code);
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    EXPECT_EQ(RunProgram(platform, 4, argv), 1) << c.name;
    const std::string report = platform.standard_error;
    EXPECT_TRUE(report.starts_with("Exception EInOutError in module grayconv at ")) << report;
    // The address differs between builds, so only the text on either side of it is compared. The
    // first full stop is the one that follows the address.
    EXPECT_TRUE(report.ends_with(".\r\n" + std::string(c.message) + "\r\n\r\n")) << report;
    EXPECT_EQ(platform.files["out"], converted.substr(0, c.output_bytes)) << c.name;
    EXPECT_EQ(platform.files["in"], input) << c.name;
  }
}

TEST(RunProgram, SkipsEmptyArguments) {
  FakePlatform platform;
  platform.files["in"] = "4\n";
  // Without the empty strings these are the three arguments of a normal call. RunConverter itself
  // does not skip them.
  const char* const argv[] = {"grayconv", "", "K", "", "in", "out", ""};
  EXPECT_EQ(RunProgram(platform, 7, argv), 0);
  EXPECT_EQ(platform.files["out"], "6\r\n");
}

#ifndef _WIN32
// Should the runtime ever give up (an exception out of a noexcept function, say), the program
// still ends with status 1 and the runtime's own message never reaches the user.
TEST(RunProgramDeathTest, RuntimeGivingUpEndsWithStatusOneAndNoRuntimeMessage) {
  const auto give_up_during_a_failure = [] {
    FakePlatform platform;
    platform.files["in"] = "4\n";
    platform.on_read = [] {
      try {
        RaiseInOutError(5);
      } catch (...) {
        // Called inside the handler, so that an exception is being handled when the runtime gives
        // up, which is when a default terminate handler may print its type and text.
        std::terminate();
      }
    };
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    RunProgram(platform, 4, argv);
  };
  // The statement runs in a child process, so its end does not stop the tests. The pattern "^$"
  // demands that the child's standard error be empty.
  EXPECT_EXIT(give_up_during_a_failure(), ::testing::ExitedWithCode(1), "^$");
}
#endif

// Serves only as a recognisable address; a call to it would end the test program.
void PreviousHandler() { std::abort(); }

TEST(RunProgram, PutsBackTheTerminateHandlerItFound) {
  const std::terminate_handler before = std::set_terminate(PreviousHandler);
  {
    FakePlatform platform;
    platform.files["in"] = "4\n";
    const char* const argv[] = {"grayconv", "K", "in", "out"};
    EXPECT_EQ(RunProgram(platform, 4, argv), 0);
  }
  EXPECT_EQ(std::get_terminate(), &PreviousHandler);
  // The handler is global to the process, so the one found at the start goes back for the tests
  // that follow.
  std::set_terminate(before);
}

// An empty argument still counts as one of three here, yet the call is refused before the output
// is created, whichever position is empty.
TEST(RunConverter, TakesAnEmptyArgumentAsAWrongCall) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"", "in", "out"}, {"K", "", "out"}, {"K", "in", ""}}) {
    FakePlatform platform;
    platform.files["in"] = "4\n";
    EXPECT_EQ(RunConverter(platform, arguments), 0);
    EXPECT_FALSE(platform.files.contains("out"));
    EXPECT_EQ(platform.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace grayconv
