#include "converter/failures.h"

#include <gtest/gtest.h>

#include <string>

namespace grayconv {
namespace {

TEST(InOutMessage, ChosenByCode) {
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
    EXPECT_EQ(EInOutError(c.code).Message(), c.message);
  }
}

TEST(EConvertError, KeepsOnlyWhatAReportCanShow) {
  const std::string line(5000, '9');
  const EConvertError failure(line);
  EXPECT_EQ(failure.Message().size(), Exception::kMessageCapacity);
  EXPECT_EQ(failure.Message(), ("'" + line).substr(0, Exception::kMessageCapacity));
  EXPECT_FALSE(failure.MessageEndsWithFullStop());
}

TEST(Exception, KnowsWhetherTheWholeMessageEndsWithAFullStop) {
  EXPECT_FALSE(EConvertError("1.").MessageEndsWithFullStop());
  EXPECT_FALSE(EInOutError(5).MessageEndsWithFullStop());
}

}  // namespace
}  // namespace grayconv
