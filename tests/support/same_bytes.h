#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/byte_difference.h"

namespace grayconv::testing {

// Comparisons for outputs that may be large, used as
//   EXPECT_TRUE(SameBytes(platform.files["out"], expected)) << named.name;
// EXPECT_EQ would print both strings whole and diff them line by line, in memory that grows with
// the product of their line counts. These report the sizes, where the two first differ and a
// short excerpt of each there.
inline ::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  const std::string difference = ByteDifference(actual, expected);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

inline ::testing::AssertionResult SameSizes(std::span<const std::size_t> actual,
                                            std::span<const std::size_t> expected) {
  const std::string difference = SizeDifference(actual, expected);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

}  // namespace grayconv::testing
