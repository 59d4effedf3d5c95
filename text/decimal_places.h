#pragma once

#include <array>
#include <cstdint>

// How a 32-bit value's decimal text is made, the same work for every value: every place is
// filled, a place for the sign and ten digit places, and the places before the first significant
// digit are then dropped but one, which a negative value's sign takes. FormatInteger does it in
// two 64-bit words, the kernels in a 16-byte vector lane a line.
namespace grayconv {

inline constexpr int kSignAndDigitPlaces = 11;  // "-2147483648"

// A magnitude (at most 2^31) is split at 10^8: its lower eight digits, and a top part of at most
// 21 for the two top digit places.
inline constexpr std::uint32_t kLowerEightDigits = 100000000;
inline constexpr std::uint32_t kLargestTop = 21;

// The two digits of a top part, in place: their values, the tens in the lowest byte and the units
// in the next, the tens as top * 205 >> 11 (exact below 1029). For a 32-bit top, or a GCC vector
// of 16-bit tops (taken by reference, as a vector wider than the caller's instruction set may not
// be passed by value).
template <typename Top>
constexpr void ToTopDigits(Top& top) {
  const Top tens = top * 205 >> 11;
  top = (top << 8) - tens * 2559;
}

// The two top digits' characters of each top part, in a little-endian word: for a formatter that
// looks them up.
inline constexpr auto kTopDigitCharacters = [] {
  std::array<std::uint16_t, kLargestTop + 1> characters{};
  for (std::uint32_t top = 0; top <= kLargestTop; ++top) {
    std::uint32_t digits = top;
    ToTopDigits(digits);
    characters[top] = static_cast<std::uint16_t>(digits + ('0' | '0' << 8));
  }
  return characters;
}();

// The place kept before the first significant digit holds '0'; for a negative value, XORed with
// this it becomes the sign.
inline constexpr char kZeroToMinus = '0' ^ '-';

}  // namespace grayconv
