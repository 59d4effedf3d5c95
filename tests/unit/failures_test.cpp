/*
 * Checks that EConvertError keeps at most the first kLineCapacity bytes of a line, be it empty,
 * 1023 or 5000 bytes long.
 */
#include "failures/failures.h"

#include <gtest/gtest.h>

#include <string>

namespace grayconv {
namespace {

TEST(EConvertError, KeepsOnlyWhatAReportCanShow) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1023}, std::size_t{5000}}) {
    const std::string line(length, '9');
    const EConvertError failure(line);
    EXPECT_EQ(failure.LineStart(), line.substr(0, EConvertError::kLineCapacity)) << length;
  }
}

}  // namespace
}  // namespace grayconv
