/*
 * Checks the conversion between 32-bit integers and their Gray codes, first against known pairs
 * and then over a sweep of the whole range that compares GrayToBin with a slow reference and with
 * the inverse of BinToGray.
 */
#include "gray/gray_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace grayconv {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Pair {
  std::int32_t in;
  std::int32_t out;
};

// A code is the value XORed with itself shifted right by one, a zero entering at the top: 4 ^ 2 =
// 6. For -1 only the sign bit is left, which is kMin.
TEST(BinToGray, KnownCodes) {
  const Pair cases[] = {{0, 0},
                        {1, 1},
                        {2, 3},
                        {3, 2},
                        {4, 6},
                        {7, 4},
                        {8, 12},
                        {255, 128},
                        {kMax, 1073741824},
                        {-1, kMin},
                        {-2, -2147483647},
                        {kMin, -1073741824}};
  for (const Pair& c : cases) EXPECT_EQ(BinToGray(c.in), c.out) << "input " << c.in;
}

// Decoding XORs all right shifts of the code: 6 ^ 3 ^ 1 = 4. Negative codes give 0.
TEST(GrayToBin, KnownValues) {
  const Pair cases[] = {{0, 0},
                        {1, 1},
                        {2, 3},
                        {3, 2},
                        {6, 4},
                        {4, 7},
                        {12, 8},
                        {128, 255},
                        {1073741824, kMax},
                        {kMax, 1431655765},
                        {-1, 0},
                        {kMin, 0}};
  for (const Pair& c : cases) EXPECT_EQ(GrayToBin(c.in), c.out) << "input " << c.in;
}

// Decoding one bit at a time, exactly as the definition reads.
std::int32_t GrayToBinBitByBit(std::int32_t code) {
  std::uint32_t result = 0;
  // A negative code never enters the loop, so its result is 0.
  while (code > 0) {
    result ^= static_cast<std::uint32_t>(code);
    code = static_cast<std::int32_t>(static_cast<std::uint32_t>(code) >> 1);
  }
  return static_cast<std::int32_t>(result);
}

TEST(GrayCode, SweepAgreesWithDefinitionAndRoundTrips) {
  // A stride coprime to 2^32 visits values with every bit pattern shape across the whole range.
  std::uint32_t pattern = 0;
  for (int i = 0; i < 200000; ++i, pattern += 2654435761u) {
    const auto value = static_cast<std::int32_t>(pattern);
    ASSERT_EQ(GrayToBin(value), GrayToBinBitByBit(value)) << "code " << value;
    // A negative value keeps its sign bit in its code, so it comes back as 0.
    ASSERT_EQ(GrayToBin(BinToGray(value)), value >= 0 ? value : 0) << "value " << value;
    // Neighbours differ in exactly one bit of their codes.
    if (value != kMax) {
      // 3 and 4 have codes 2 and 6, which differ by 4 alone. kMax is left out because adding 1
      // would overflow.
      const auto diff = static_cast<std::uint32_t>(BinToGray(value) ^ BinToGray(value + 1));
      ASSERT_TRUE(diff != 0 && (diff & (diff - 1)) == 0) << "value " << value;
    }
  }
}

}  // namespace
}  // namespace grayconv
