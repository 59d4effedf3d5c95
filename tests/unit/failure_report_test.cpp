/*
 * Checks the text of failure reports, first as ComposeReport builds it from given facts, then as
 * ReportFailure writes it to standard error for a caught exception. ReportFailure works out the
 * type name, message, address and module name, and ends its output with one more CR LF than
 * ComposeReport gives. Exceptions thrown directly show address 00000000, while those from
 * RaiseInOutError carry the place where they were raised.
 */
#include "program/failure_report.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "failures/failures.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

using namespace std::literals;

// The message comes in parts that are joined as they stand. A full stop is added unless the joined
// text already ends in one: "The last part", "." and an empty part get no second, while "Not at
// the end." followed by " Here" does. A message without parts gets none. The address is padded to
// eight upper-case digits, and a NUL inside a part is kept.
TEST(ComposeReport, FillsTheTemplate) {
  const struct {
    FailureFacts facts;
    std::string report;
  } cases[] = {
      {{"EConvertError", {"'", "abc", "' is not a valid integer value"}, 0x1A2B3},
       "Exception EConvertError in module grayconv at 0001A2B3.\r\n"
       "'abc' is not a valid integer value.\r\n"},
      {{"EInOutError", {"File access denied"}, 0},
       "Exception EInOutError in module grayconv at 00000000.\r\nFile access denied.\r\n"},
      {{"EThing", {"Ends with one."}, 0xFFFFFFFF},
       "Exception EThing in module grayconv at FFFFFFFF.\r\nEnds with one.\r\n"},
      {{"EThing", {"Ends with", " one", "."}, 1},
       "Exception EThing in module grayconv at 00000001.\r\nEnds with one.\r\n"},
      {{"EThing", {"The last part", ".", ""}, 2},
       "Exception EThing in module grayconv at 00000002.\r\nThe last part.\r\n"},
      {{"EThing", {"Not at the end.", " Here"}, 3},
       "Exception EThing in module grayconv at 00000003.\r\nNot at the end. Here.\r\n"},
      {{"EThing", {}, 0xabcdef}, "Exception EThing in module grayconv at 00ABCDEF.\r\n\r\n"},
      {{"EConvertError", {"'", "  \xE9\x80\0x"sv, "' is not a valid integer value"}, 16},
       "Exception EConvertError in module grayconv at 00000010.\r\n"
       "'  \xE9\x80\0x' is not a valid integer value.\r\n"s},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeReport("grayconv", c.facts).View(), c.report);
}

TEST(ComposeReport, CutsTo1023Bytes) {
  const std::string head = "Exception E in module m at 00000000.\r\n";
  // Message lengths that put the end of the report just before, at and after the cut.
  for (const std::size_t length :
       {1023 - head.size() - 4, 1023 - head.size() - 3, 1023 - head.size() - 2,
        1023 - head.size() - 1, std::size_t{5000}}) {
    // The head is 38 bytes and the ending 3, so lengths 981 to 984 make whole reports of 1022 to
    // 1025 bytes. The first two fit, the third loses its LF and the fourth its CR LF.
    const std::string message(length, 'x');
    const std::string whole = head + message + ".\r\n";
    EXPECT_EQ(ComposeReport("m", {"E", {message}, 0}).View(), whole.substr(0, 1023)) << length;
  }
}

// Reports the failure that `raise` throws, as the program's entry does.
template <typename Raise>
std::string ReportOf(Raise raise) {
  testing::FakePlatform platform;
  try {
    raise();
  } catch (...) {
    // The exception must be taken inside the handler; outside it std::current_exception gives a
    // null pointer.
    ReportFailure(platform, std::current_exception());
  }
  // Stays empty if `raise` returned without throwing, so a comparison with a report then fails.
  return platform.standard_error;
}

TEST(ReportFailure, NamesEveryKindOfFailure) {
  EXPECT_EQ(ReportOf([] { throw std::bad_alloc(); }),
            "Exception EOutOfMemory in module grayconv at 00000000.\r\nOut of memory.\r\n\r\n");
  EXPECT_EQ(ReportOf([] { throw std::runtime_error("went wrong."); }),
            "Exception std::runtime_error in module grayconv at 00000000.\r\nwent wrong.\r\n\r\n");
  // A thrown value that is no std::exception has a type name but no message, which leaves the
  // message line blank.
  EXPECT_EQ(ReportOf([] { throw 7; }), "Exception int in module grayconv at 00000000.\r\n\r\n\r\n");
  EXPECT_EQ(ReportOf([] { throw EInOutError(32); }),
            "Exception EInOutError in module grayconv at 00000000.\r\nI/O error 32.\r\n\r\n");
}

TEST(ReportFailure, GivesWhereTheFailureWasRaised) {
  const std::string head = "Exception EInOutError in module grayconv at ";
  const std::string report = ReportOf([] { RaiseInOutError(5); });
  // Stops the test here on a mismatch, because substr below throws if the report is shorter than
  // the head.
  ASSERT_TRUE(report.starts_with(head)) << report;
  const std::string digits = report.substr(head.size(), 8);
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << report;
  EXPECT_NE(digits, "00000000") << "the location was not recorded";
  EXPECT_TRUE(report.ends_with(".\r\nFile access denied.\r\n\r\n")) << report;
}

// Codes without words of their own, zero and negative ones included, fall back to "I/O error" and
// the number in decimal.
TEST(ReportFailure, ChoosesTheInOutMessageByCode) {
  const struct {
    int code;
    const char* message;
  } cases[] = {{2, "File not found"},
               {3, "Invalid filename"},
               {4, "Too many open files"},
               {5, "File access denied"},
               {100, "Read beyond end of file"},
               {101, "Disk full"},
               {106, "Invalid numeric input"},
               {32, "I/O error 32"},
               {0, "I/O error 0"},
               {-7, "I/O error -7"},
               {2147483647, "I/O error 2147483647"}};
  for (const auto& c : cases) {
    EXPECT_EQ(InOutMessage(c.code).View(), c.message);
    EXPECT_EQ(
        ReportOf([&] { throw EInOutError(c.code); }),
        "Exception EInOutError in module grayconv at 00000000.\r\n"s + c.message + ".\r\n\r\n");
  }
}

TEST(ReportFailure, NamesTheExecutableByItsWholeFileName) {
  testing::FakePlatform platform;
  // 表.exe in code page 932, whose second byte is a backslash's, in a folder longer than MAX_PATH.
  platform.module_path = "C:\\" + std::string(300, 'f') + "\\\x95\x5C.exe";
  // 0x95 lies in the first range, so the 0x5C after it belongs to the same character. Taken as a
  // separator, it would cut the name down to ".exe".
  platform.module_lead_bytes = [](unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0;
  };
  ReportFailure(platform, std::make_exception_ptr(EInOutError(32)));
  EXPECT_EQ(platform.standard_error,
            "Exception EInOutError in module \x95\x5C.exe at 00000000.\r\nI/O error 32.\r\n\r\n");
}

TEST(ReportFailure, ShowsTheStartOfAVeryLongLine) {
  const std::string line(100000, '7');
  const std::string report = ReportOf([&] { RaiseConvertError(line + "x"); });
  // The report is cut to 1023 bytes and the closing CR LF comes after the cut. The final "x" and
  // the words after the quoted line are lost, so the text ends in sevens.
  ASSERT_EQ(report.size(), 1023u + 2);
  EXPECT_EQ(report.substr(report.size() - 6), "7777\r\n");
}

}  // namespace
}  // namespace grayconv
