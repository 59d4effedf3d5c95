#pragma once

#include <array>

// Byte shuffles shared by the kernels that read and format a line in a 16-byte vector lane.
namespace grayconv {

// Bytes moved by one shuffle: each entry is a byte's index in the source, or 0x80 for a 0.
using Shuffle = std::array<char, 16>;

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

// A formatted line before its leading places are dropped: a place for the sign, ten digit places
// and CR LF, at bytes 0 to 12. For each length n of the text (1 to 11), the shuffle that keeps
// its last n places and the CR LF, from byte 0 on.
inline constexpr int kSignAndDigitPlaces = 11;
inline constexpr auto kDropLeading = [] {
  std::array<Shuffle, kSignAndDigitPlaces + 1> shuffles{};
  for (int n = 0; n <= kSignAndDigitPlaces; ++n) {
    for (int i = 0; i < 16; ++i) {
      const int from = kSignAndDigitPlaces - n + i;
      shuffles[n][i] = static_cast<char>(from <= kSignAndDigitPlaces + 1 ? from : 0x80);
    }
  }
  return shuffles;
}();

}  // namespace grayconv
