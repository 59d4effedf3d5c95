#pragma once

#include <cstdint>

namespace grayconv {

// Returns the reflected binary (Gray) code of a value. Bit 31 passes through unchanged, so a
// negative value gives a negative code.
std::int32_t BinToGray(std::int32_t value);

// Returns the binary value of a Gray code. Only positive codes are decoded; a code of zero or
// less gives 0, so this inverts BinToGray for values from 0 upwards only.
std::int32_t GrayToBin(std::int32_t code);

}  // namespace grayconv
