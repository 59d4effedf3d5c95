#include "converter/failure_report.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "converter/failures.h"
#include "tests/support/fake_platform.h"

namespace grayconv {
namespace {

using namespace std::literals;

TEST(ComposeReport, FillsTheTemplate) {
  const struct {
    FailureFacts facts;
    std::string report;
  } cases[] = {
      {{"EConvertError", "'abc' is not a valid integer value", false, 0x1A2B3},
       "Exception EConvertError in module grayconv at 0001A2B3.\r\n"
       "'abc' is not a valid integer value.\r\n"},
      {{"EInOutError", "File access denied", false, 0},
       "Exception EInOutError in module grayconv at 00000000.\r\nFile access denied.\r\n"},
      {{"EThing", "Ends with one.", true, 0xFFFFFFFF},
       "Exception EThing in module grayconv at FFFFFFFF.\r\nEnds with one.\r\n"},
      {{"EThing", "", false, 0xabcdef}, "Exception EThing in module grayconv at 00ABCDEF.\r\n\r\n"},
      {{"EConvertError", "'  \xE9\x80\0x' is not a valid integer value"sv, false, 16},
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
    const std::string message(length, 'x');
    const std::string whole = head + message + ".\r\n";
    EXPECT_EQ(ComposeReport("m", {"E", message, false, 0}).View(), whole.substr(0, 1023)) << length;
  }
}

// Reports the failure that `raise` throws, as the program's entry does.
template <typename Raise>
std::string ReportOf(Raise raise) {
  testing::FakePlatform platform;
  try {
    raise();
  } catch (...) {
    ReportFailure(platform, std::current_exception());
  }
  return platform.standard_error;
}

TEST(ReportFailure, NamesEveryKindOfFailure) {
  EXPECT_EQ(ReportOf([] { throw std::bad_alloc(); }),
            "Exception EOutOfMemory in module grayconv at 00000000.\r\nOut of memory.\r\n\r\n");
  EXPECT_EQ(ReportOf([] { throw std::runtime_error("went wrong."); }),
            "Exception std::runtime_error in module grayconv at 00000000.\r\nwent wrong.\r\n\r\n");
  EXPECT_EQ(ReportOf([] { throw 7; }), "Exception int in module grayconv at 00000000.\r\n\r\n\r\n");
  EXPECT_EQ(ReportOf([] { throw EInOutError(32); }),
            "Exception EInOutError in module grayconv at 00000000.\r\nI/O error 32.\r\n\r\n");
}

TEST(ReportFailure, GivesWhereTheFailureWasRaised) {
  const std::string report = ReportOf([] { RaiseInOutError(5); });
  EXPECT_NE(report.substr(0, 50), "Exception EInOutError in module grayconv at 00000000");
  EXPECT_TRUE(report.ends_with(".\r\nFile access denied.\r\n\r\n")) << report;
}

TEST(ReportFailure, ShowsTheStartOfAVeryLongLine) {
  const std::string line(100000, '7');
  const std::string report = ReportOf([&] { RaiseConvertError(line + "x"); });
  ASSERT_EQ(report.size(), 1023u + 2);
  EXPECT_EQ(report.substr(report.size() - 6), "7777\r\n");
}

}  // namespace
}  // namespace grayconv
