#include "conversion/gray_code.h"

namespace grayconv {

// Shifts work on the unsigned pattern so that they are logical: a zero enters at the top even
// for negative values.

std::int32_t BinToGray(std::int32_t value) {
  const auto pattern = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>(pattern ^ (pattern >> 1));
}

std::int32_t GrayToBin(std::int32_t code) {
  // Decoding XORs the code with every right shift of itself, but only while the code is
  // positive as a signed number: a code of zero or less decodes to 0.
  if (code <= 0) return 0;
  // The prefix XOR in five doubling steps gives the same result as shifting one bit at a time.
  auto result = static_cast<std::uint32_t>(code);
  result ^= result >> 1;
  result ^= result >> 2;
  result ^= result >> 4;
  result ^= result >> 8;
  result ^= result >> 16;
  return static_cast<std::int32_t>(result);
}

}  // namespace grayconv
