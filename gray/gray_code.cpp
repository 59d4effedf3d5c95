/*
 * Applies the header's bit templates to single signed values.
 */
#include "gray/gray_code.h"

namespace grayconv {

std::int32_t BinToGray(std::int32_t value) {
  auto pattern = static_cast<std::uint32_t>(value);
  ToGrayCode(pattern);
  return static_cast<std::int32_t>(pattern);
}

// Code 5 (101) gives 6 (110); code -1 gives 0.
std::int32_t GrayToBin(std::int32_t code) {
  DecodeGrayCode<std::uint32_t>(code);
  return code;
}

}  // namespace grayconv
