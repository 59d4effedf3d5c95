#pragma once

#include <cstdint>

namespace grayconv {

// The Gray transform, written once for a 32-bit pattern (std::uint32_t) and for vectors of them
// (GCC vector types, whose ^ and >> work element by element): the pattern is taken by reference,
// as a vector wider than the caller's instruction set may not be passed by value. The pattern is
// unsigned so that the shifts are logical: a zero enters at the top even for negative values.

// Reflected binary (Gray) code: each bit XORed with the one above it.
template <typename Bits>
constexpr void ToGrayCode(Bits& bits) {
  bits ^= bits >> 1;
}

// The binary pattern of a Gray code: the code XORed with every right shift of itself, as a prefix
// XOR in five doubling steps.
template <typename Bits>
constexpr void FromGrayCode(Bits& bits) {
  bits ^= bits >> 1;
  bits ^= bits >> 2;
  bits ^= bits >> 4;
  bits ^= bits >> 8;
  bits ^= bits >> 16;
}

// The binary value of a Gray code, in place. Only positive codes are decoded; a code of zero or
// less gives 0, so this inverts ToGrayCode for values from 0 upwards only. For a 32-bit code
// (std::int32_t, with std::uint32_t as Bits) or a GCC vector of them (with the unsigned vector of
// the same size).
template <typename Bits, typename Codes>
constexpr void DecodeGrayCode(Codes& codes) {
  auto bits = __builtin_bit_cast(Bits, codes);
  FromGrayCode(bits);
  codes = codes > 0 ? __builtin_bit_cast(Codes, bits) : Codes{};
}

// Returns the reflected binary (Gray) code of a value. Bit 31 passes through unchanged, so a
// negative value gives a negative code.
std::int32_t BinToGray(std::int32_t value);

// Returns the binary value of a Gray code, as DecodeGrayCode gives it.
std::int32_t GrayToBin(std::int32_t code);

enum class ConvertMode { Encode, Decode };

inline std::int32_t Transform(std::int32_t value, ConvertMode mode) {
  return mode == ConvertMode::Encode ? BinToGray(value) : GrayToBin(value);
}

}  // namespace grayconv
