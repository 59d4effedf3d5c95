#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/decimal_places.h"
#include "text/line_syntax.h"

// Tables of the kernels that read and format a line in a 16-byte vector lane.
namespace grayconv {

// The 16 bytes of a lane.
using LaneBytes = std::array<char, 16>;

// The same 16 bytes in each lane of a register of n bytes, as one constant: loaded whole, so no
// broadcast.
template <std::size_t n>
constexpr std::array<char, n> EachLaneBytes(const LaneBytes& lane) {
  std::array<char, n> bytes{};
  for (std::size_t i = 0; i < n; ++i) bytes[i] = lane[i % 16];
  return bytes;
}

// Four 16-bit words, twice, as a lane's bytes.
constexpr LaneBytes FourWordsTwice(const std::array<std::uint16_t, 4>& words) {
  LaneBytes bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<char>(words[i % 4] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(words[i % 4] >> 8);
  }
  return bytes;
}

// Bytes moved by one shuffle: each entry is a byte's index in the source, or 0x80 for a 0.
using Shuffle = LaneBytes;

// For each count n of bytes (0 to 16), the shuffle that moves the first n bytes to the end and
// clears the bytes before them.
inline constexpr auto kAlignRight = [] {
  std::array<Shuffle, 17> shuffles{};
  for (int n = 0; n <= 16; ++n) {
    for (int i = 0; i < 16; ++i)
      shuffles[n][i] = static_cast<char>(i >= 16 - n ? i - (16 - n) : 0x80);
  }
  return shuffles;
}();

// A formatted line before its leading places are dropped (decimal_places.h): a place for the
// sign, ten digit places and the line end, at bytes 0 to 12. For each first byte f of a line's
// text (0 to 15), the shuffle that moves bytes f to 12 to the start, with 0 after them.
static_assert(kOutputLineEnd.size() == 2);
inline constexpr int kLineEndAfterPlaces = kSignAndDigitPlaces + 2;
inline constexpr auto kKeepFrom = [] {
  std::array<Shuffle, 16> shuffles{};
  for (int f = 0; f < 16; ++f) {
    for (int i = 0; i < 16; ++i)
      shuffles[f][i] = static_cast<char>(f + i < kLineEndAfterPlaces ? f + i : 0x80);
  }
  return shuffles;
}();

// Those places with every digit 0, to which the digits' values are added.
inline constexpr LaneBytes kZeroPlaces = {
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', kOutputLineEnd[0], kOutputLineEnd[1],
    0,   0,   0};

// The two top digits' values, at bytes 0 and 1, to their places, bytes 1 and 2.
inline constexpr Shuffle kTopDigitsToPlaces = [] {
  Shuffle shuffle{};
  shuffle.fill(static_cast<char>(0x80));
  shuffle[1] = 0;
  shuffle[2] = 1;
  return shuffle;
}();

// What turns the '0' at a lane's first byte into the sign.
inline constexpr LaneBytes kZeroToMinusAtFirst = {
    kZeroToMinus, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Each byte's index in its lane.
inline constexpr LaneBytes kByteIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// For a register of n bytes (at most four lanes), every byte of lane i chosen from byte i, and
// from byte 4 + i, of the register's first eight.
template <std::size_t n>
inline constexpr auto kFromLaneByte = [] {
  std::array<std::array<char, n>, 2> selects{};
  for (std::size_t i = 0; i < n; ++i) {
    selects[0][i] = static_cast<char>(i / 16);
    selects[1][i] = static_cast<char>(4 + i / 16);
  }
  return selects;
}();

// A number below 10^4 in four 16-bit words is divided there by 1000, 100, 10 and 1 as two
// high-half multiplications: by ceil(2^23 / 1000), ceil(2^19 / 100), ceil(2^17 / 10) and 2^15,
// then by the rest of each shift.
inline constexpr LaneBytes kFourDigitReciprocals = FourWordsTwice({8389, 5243, 13108, 32768});
inline constexpr LaneBytes kFourDigitRestOfShifts =
    FourWordsTwice({1 << 7, 1 << 11, 1 << 13, 1 << 15});

// Reversing the bytes of each 64-bit element.
inline constexpr Shuffle kReverseEight = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

}  // namespace grayconv
