#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/lane_tables.h"
#include "kernels/plain_lines.h"
#include "tests/kernels/tested_kernels.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// The generic kernel's four-lane logic on any processor: its wrapper does in plain C++, byte by
// byte, what the AVX-512 kernel's does in instructions that only some processors have, so that
// every build's tests hold that logic to the general way. Not for speed: never the one chosen.

#define GRAYCONV_LANES gnu::always_inline
#define GRAYCONV_LANES_LOOP

namespace grayconv {
namespace {

#include "kernels/lanes.h"

struct FourLanesPortable {
  using Vec = long long __attribute__((vector_size(64)));
  using Mask = std::uint64_t;
  using Bytes = Elements<std::uint8_t, Vec>;
  static constexpr int kLanes = 4;
  static constexpr bool kFirstStretchOneLineAtATime = true;

  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertPlainLinesPortable(line, out, out_end, mode);
  }
  static void ClearUpperHalves() {}

  static Vec Load(const void* at) {
    Vec v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  template <typename T>
  static Vec Every(T value) {
    return reinterpret_cast<Vec>(Elements<T, Vec>{} + value);
  }
  template <char c>
  static Vec Set8() {
    return Every(static_cast<std::uint8_t>(c));
  }
  static Vec Set16(short v) { return Every(v); }
  static Vec Set32(int v) { return Every(v); }
  static Vec Set64(long long v) { return Every(v); }

  // The mask of the bytes for which `is` holds.
  template <typename Is>
  static Mask MaskOf(Vec v, Is is) {
    const Bytes bytes = As<std::uint8_t>(v);
    Mask mask = 0;
    for (int i = 0; i < 64; ++i) mask |= Mask{is(bytes[i])} << i;
    return mask;
  }
  template <char c>
  static Mask Equal(Vec v) {
    return MaskOf(v, [](std::uint8_t b) { return b == static_cast<std::uint8_t>(c); });
  }
  static Mask DecimalDigits(Vec v) {
    return MaskOf(v, [](std::uint8_t b) { return static_cast<std::uint8_t>(b - '0') <= 9; });
  }
  static Vec DigitValues(Vec v) {
    Bytes bytes = As<std::uint8_t>(v);
    for (int i = 0; i < 64; ++i) bytes[i] = bytes[i] > '0' ? bytes[i] - '0' : 0;
    return reinterpret_cast<Vec>(bytes);
  }
  struct HexadecimalDigits {
    Mask digits;
    Vec values;
  };
  static HexadecimalDigits HexDigits(Vec v, Mask start) {
    const Mask decimals = DecimalDigits(v);
    const Mask letters =
        MaskOf(v, [](std::uint8_t b) { return static_cast<std::uint8_t>((b | 0x20) - 'a') <= 5; });
    const Mask from_start = ~(start - kLanesLowestByte<FourLanesPortable>);
    Bytes bytes = As<std::uint8_t>(v);
    for (int i = 0; i < 64; ++i) {
      const auto value = static_cast<std::uint8_t>(
          decimals >> i & 1 ? bytes[i] - '0' : (bytes[i] | 0x20) - 'a' + 10);
      bytes[i] = from_start >> i & 1 ? value : 0;
    }
    return {decimals | letters, reinterpret_cast<Vec>(bytes)};
  }
  // As the byte sums of AVX-512: the lane's count in its first element, its upper half's in the
  // second.
  static Vec LaneMinus(Vec, Mask minus) {
    Vec counts{};
    for (int lane = 0; lane < 4; ++lane) {
      const auto bits = static_cast<std::uint16_t>(minus >> (16 * lane));
      counts[2 * lane] = std::popcount(bits);
      counts[2 * lane + 1] = std::popcount(static_cast<std::uint16_t>(bits >> 8));
    }
    return counts;
  }
  static bool AnyLaneAbove(Vec a, Vec b) {
    const auto x = As<std::uint64_t>(a);
    const auto y = As<std::uint64_t>(b);
    return x[0] > y[0] || x[2] > y[2] || x[4] > y[4] || x[6] > y[6];
  }
  static bool AnyLaneOver32Bits(Vec v) {
    const auto x = As<std::uint64_t>(v);
    return ((x[0] | x[2] | x[4] | x[6]) >> 32) != 0;
  }
  static Vec KeepPositive(Vec values, Vec decoded) {
    return reinterpret_cast<Vec>(As<std::int32_t>(values) > 0) & decoded;
  }

  // Each 16-byte lane's elements of type T, for the operations that work lane by lane.
  template <typename T>
  static constexpr int kPerLane = 16 / sizeof(T);

  // Saturating narrowing of each lane's elements of a and then b, as the unsigned packs do.
  template <typename Wide, typename Narrow>
  static Vec NarrowLanes(Vec a, Vec b) {
    const auto from_a = As<Wide>(a);
    const auto from_b = As<Wide>(b);
    Elements<Narrow, Vec> narrow{};
    constexpr int n = kPerLane<Wide>;
    for (int lane = 0; lane < 4; ++lane) {
      for (int i = 0; i < n; ++i) {
        narrow[2 * n * lane + i] = std::clamp<Wide>(from_a[n * lane + i], 0, Narrow(~0));
        narrow[2 * n * lane + n + i] = std::clamp<Wide>(from_b[n * lane + i], 0, Narrow(~0));
      }
    }
    return reinterpret_cast<Vec>(narrow);
  }
  static Vec Narrow16(Vec a, Vec b) { return NarrowLanes<std::int16_t, std::uint8_t>(a, b); }
  static Vec Narrow32(Vec a, Vec b) { return NarrowLanes<std::int32_t, std::uint16_t>(a, b); }
  // The low halves of each lane's elements of a and b, one after the other.
  template <typename T>
  static Vec InterleaveLow(Vec a, Vec b) {
    const auto x = As<T>(a);
    const auto y = As<T>(b);
    Elements<T, Vec> mixed{};
    constexpr int n = kPerLane<T>;
    for (int lane = 0; lane < 4; ++lane) {
      for (int i = 0; i < n / 2; ++i) {
        mixed[n * lane + 2 * i] = x[n * lane + i];
        mixed[n * lane + 2 * i + 1] = y[n * lane + i];
      }
    }
    return reinterpret_cast<Vec>(mixed);
  }
  static Vec InterleaveLow16(Vec a, Vec b) { return InterleaveLow<std::uint16_t>(a, b); }
  static Vec InterleaveLow32(Vec a, Vec b) { return InterleaveLow<std::uint32_t>(a, b); }
  static Vec MultiplyAddBytes(Vec a, Vec b) {
    const auto x = As<std::uint8_t>(a);
    const auto y = As<std::int8_t>(b);
    Elements<std::int16_t, Vec> sums{};
    for (int i = 0; i < 32; ++i) {
      sums[i] = static_cast<std::int16_t>(
          std::clamp(x[2 * i] * y[2 * i] + x[2 * i + 1] * y[2 * i + 1], -32768, 32767));
    }
    return reinterpret_cast<Vec>(sums);
  }
  static Vec MultiplyAddWords(Vec a, Vec b) {
    const auto x = As<std::int16_t>(a);
    const auto y = As<std::int16_t>(b);
    Elements<std::uint32_t, Vec> sums{};
    for (int i = 0; i < 16; ++i) {
      sums[i] = static_cast<std::uint32_t>(x[2 * i] * y[2 * i]) +
                static_cast<std::uint32_t>(x[2 * i + 1] * y[2 * i + 1]);
    }
    return reinterpret_cast<Vec>(sums);
  }
  static Vec MultiplyHigh16(Vec a, Vec b) {
    const auto x = As<std::uint16_t>(a);
    const auto y = As<std::uint16_t>(b);
    Elements<std::uint16_t, Vec> high{};
    for (int i = 0; i < 32; ++i)
      high[i] = static_cast<std::uint16_t>(std::uint32_t{x[i]} * y[i] >> 16);
    return reinterpret_cast<Vec>(high);
  }
  static Vec MultiplyLow32(Vec a, Vec b) {
    constexpr std::uint64_t kLow = 0xFFFFFFFF;
    return reinterpret_cast<Vec>((As<std::uint64_t>(a) & kLow) * (As<std::uint64_t>(b) & kLow));
  }
  static Vec Shuffle(Vec v, Vec indices) {
    const Bytes bytes = As<std::uint8_t>(v);
    const Bytes from = As<std::uint8_t>(indices);
    Bytes moved{};
    for (int i = 0; i < 64; ++i) {
      moved[i] = from[i] & 0x80 ? 0 : bytes[(i & ~15) + (from[i] & 15)];
    }
    return reinterpret_cast<Vec>(moved);
  }
  template <int n>
  static Vec ShiftLanesLeft(Vec v) {
    const Bytes bytes = As<std::uint8_t>(v);
    Bytes moved{};
    for (int i = 0; i < 64; ++i) moved[i] = i % 16 >= n ? bytes[i - n] : 0;
    return reinterpret_cast<Vec>(moved);
  }

  // The four lines from `line` on when all four end in the 64 bytes from there and have 1 to 16
  // bytes before their line ends, each lane the 16 bytes that end where its line's bytes end.
  static bool Align(const char* line, AlignedLines<FourLanesPortable>& lines) {
    const Bytes window = As<std::uint8_t>(Load(line));
    Mask feeds = Equal<kLineFeed>(reinterpret_cast<Vec>(window));
    Bytes aligned{};
    Mask in_line = 0;
    int start = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if (feeds == 0) return false;
      const int feed = std::countr_zero(feeds);
      feeds &= feeds - 1;
      const int end = feed - (feed > 0 && window[feed - 1] == kCarriageReturn);
      if (end - start < 1 || end - start > 16) return false;
      for (int i = 0; i < 16; ++i) {
        const int from = end - 16 + i;
        if (from < start) continue;
        aligned[16 * lane + i] = window[from];
        in_line |= Mask{1} << (16 * lane + i);
      }
      start = feed + 1;
    }
    lines = {reinterpret_cast<Vec>(aligned), in_line, line + start};
    return true;
  }

  static Vec TopDigits(Vec high) {
    const Bytes values = As<std::uint8_t>(high);
    Bytes digits{};
    for (int lane = 0; lane < 4; ++lane) {
      digits[16 * lane + 1] = values[16 * lane] / 10;
      digits[16 * lane + 2] = values[16 * lane] % 10;
    }
    return reinterpret_cast<Vec>(digits);
  }

  // The kept bytes packed together, as the compress store does, and 64 bytes written.
  static char* StoreLines(char* out, const SplitValues<FourLanesPortable>& split) {
    const Vec places = FormatPlaces<FourLanesPortable>(split);
    const auto signs = As<std::int32_t>(split.sign);
    Mask negative = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if (signs[4 * lane] < 0) negative |= Mask{0xFFFF} << (16 * lane);
    }
    const LineBytes<FourLanesPortable> kept = KeptBytes<FourLanesPortable>(places, negative);
    const Bytes bytes = As<std::uint8_t>(places);
    std::array<char, 64> text{};
    int count = 0;
    for (int i = 0; i < 64; ++i) {
      if (kept.kept >> i & 1) text[count++] = kept.sign_place >> i & 1 ? '-' : bytes[i];
    }
    std::memcpy(out, text.data(), text.size());
    return out + count;
  }
};

}  // namespace

PlainRun ConvertPlainLinesFourLanesPortable(const char* line, char* out, const char* const out_end,
                                            ConvertMode mode) {
  return ConvertPlainLinesInLanes<FourLanesPortable>(line, out, out_end, mode);
}

}  // namespace grayconv
