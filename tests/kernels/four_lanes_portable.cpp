#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/byte_mask.h"
#include "kernels/lane_tables.h"
#include "kernels/plain_lines.h"
#include "tests/kernels/tested_kernels.h"
#include "text/decimal_places.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

// The generic kernel's four-lane logic on any processor, with the AVX-512 kernel's choices (lines
// picked from the window by a permute, stored by a compress): each building block of lanes.h done
// element by element in plain C++, as its contract there says, so that every build's tests hold
// that logic to the general way, and the contract itself. Not for speed: never the one chosen.

#define GRAYCONV_LANES gnu::always_inline
#define GRAYCONV_LANES_LOOP

namespace grayconv {
namespace {

#include "kernels/lanes.h"

struct FourLanesPortable : FourLinesARegister {
  using Vec = long long __attribute__((vector_size(64)));
  using Mask = ByteMask<64>;
  using Flags = Mask;
  using Bytes = Elements<std::uint8_t, Vec>;
  using Stretches = DoublingStretches;
  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertPlainLinesPortable(line, out, out_end, mode);
  }
  static void BeforeOneAtATime() {}

  // Elements of type T of a register, as In<T>(v)[i], and a register from them.
  template <typename T>
  using In = Elements<T, Vec>;
  template <typename T>
  static Vec From(In<T> elements) {
    return reinterpret_cast<Vec>(elements);
  }
  // Each lane's elements of type T, for the building blocks that work lane by lane.
  template <typename T>
  static constexpr int kPerLane = 16 / sizeof(T);

  static Vec Load(const void* at) {
    Vec v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  static void CompressStore(char* at, Mask mask, Vec v) {
    std::array<char, 64> packed{};
    for (int i = 0, n = 0; i < 64; ++i) {
      if (mask.Bits() >> i & 1) packed[n++] = static_cast<char>(As<std::uint8_t>(v)[i]);
    }
    std::memcpy(at, packed.data(), packed.size());
  }
  template <typename T>
  static Vec Every(T value) {
    return From<T>(In<T>{} + value);
  }
  template <char c>
  static Vec Set8() {
    return Every(static_cast<std::uint8_t>(c));
  }
  static Vec Set16(short v) { return Every(v); }
  static Vec Set32(int v) { return Every(v); }
  static Vec Set64(long long v) { return Every(v); }
  static Vec FromWord(std::uint64_t word) { return From<std::uint64_t>(In<std::uint64_t>{word}); }

  // The Mask of the bytes of a and b for which `is` holds.
  template <typename T = std::uint8_t, typename Is>
  static Mask MaskWhere(Vec a, Vec b, Is is) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= std::uint64_t{is(In<T>(a)[i], In<T>(b)[i])} << i;
    return Mask(bits);
  }
  template <char c>
  static Flags Equal(Vec v) {
    return MaskWhere(v, Set8<c>(), [](std::uint8_t x, std::uint8_t y) { return x == y; });
  }
  template <char limit>
  static Flags AtMost(Vec v) {
    return MaskWhere(v, Set8<limit>(), [](std::uint8_t x, std::uint8_t y) { return x <= y; });
  }
  static Flags NotBelow8(Vec a, Vec b) {
    return MaskWhere<std::int8_t>(a, b, [](std::int8_t x, std::int8_t y) { return x >= y; });
  }
  static Mask MaskOf(Flags flags) { return flags; }
  static Mask Negative(Vec v) {
    return MaskWhere(v, v, [](std::uint8_t x, std::uint8_t) { return x >= 0x80; });
  }
  static Vec Select(Flags flags, Vec a, Vec b) {
    In<std::uint8_t> bytes{};
    for (int i = 0; i < 64; ++i)
      bytes[i] = (flags.Bits() >> i & 1 ? As<std::uint8_t>(a) : As<std::uint8_t>(b))[i];
    return From<std::uint8_t>(bytes);
  }
  static Vec Keep(Flags flags, Vec v) { return Select(flags, v, Vec{}); }
  static unsigned Above64(Vec a, Vec b) {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i)
      bits |= unsigned{As<std::uint64_t>(a)[i] > As<std::uint64_t>(b)[i]} << i;
    return bits;
  }

  static Vec SaturatingSub8(Vec a, Vec b) {
    In<std::uint8_t> bytes{};
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t x = As<std::uint8_t>(a)[i];
      const std::uint8_t y = As<std::uint8_t>(b)[i];
      bytes[i] = x > y ? x - y : 0;
    }
    return From<std::uint8_t>(bytes);
  }
  static Vec LaneSums(Vec v) {
    In<std::uint64_t> sums{};
    for (int i = 0; i < 64; ++i) sums[i / 16 * 2] += As<std::uint8_t>(v)[i];
    return From<std::uint64_t>(sums);
  }
  static Vec MultiplyAddBytes(Vec a, Vec b) {
    In<std::int16_t> sums{};
    for (int i = 0; i < 64; ++i)
      sums[i / 2] =
          static_cast<std::int16_t>(sums[i / 2] + As<std::uint8_t>(a)[i] * As<std::int8_t>(b)[i]);
    return From<std::int16_t>(sums);
  }
  static Vec MultiplyAddWords(Vec a, Vec b) {
    In<std::int32_t> sums{};
    for (int i = 0; i < 32; ++i) sums[i / 2] += As<std::int16_t>(a)[i] * As<std::int16_t>(b)[i];
    return From<std::int32_t>(sums);
  }
  static Vec MultiplyHigh16(Vec a, Vec b) {
    In<std::uint16_t> high{};
    for (int i = 0; i < 32; ++i)
      high[i] = static_cast<std::uint16_t>(
          std::uint32_t{As<std::uint16_t>(a)[i]} * As<std::uint16_t>(b)[i] >> 16);
    return From<std::uint16_t>(high);
  }
  static Vec MultiplyLow32(Vec a, Vec b) {
    constexpr std::uint64_t kLow = 0xFFFFFFFF;
    return From<std::uint64_t>((As<std::uint64_t>(a) & kLow) * (As<std::uint64_t>(b) & kLow));
  }

  // Each lane's elements of type Wide of a, then of b, in elements of type Narrow.
  template <typename Wide, typename Narrow>
  static Vec NarrowLanes(Vec a, Vec b) {
    In<Narrow> narrow{};
    constexpr int n = kPerLane<Wide>;
    for (int lane = 0; lane < 4; ++lane) {
      for (int i = 0; i < n; ++i) {
        narrow[2 * n * lane + i] = static_cast<Narrow>(As<Wide>(a)[n * lane + i]);
        narrow[2 * n * lane + n + i] = static_cast<Narrow>(As<Wide>(b)[n * lane + i]);
      }
    }
    return From<Narrow>(narrow);
  }
  static Vec Narrow16(Vec a, Vec b) { return NarrowLanes<std::uint16_t, std::uint8_t>(a, b); }
  static Vec Narrow32(Vec a, Vec b) { return NarrowLanes<std::uint32_t, std::uint16_t>(a, b); }
  // The elements of each lane's first half of a and of b, by turns.
  template <typename T>
  static Vec InterleaveLow(Vec a, Vec b) {
    In<T> mixed{};
    constexpr int n = kPerLane<T>;
    for (int lane = 0; lane < 4; ++lane) {
      for (int i = 0; i < n / 2; ++i) {
        mixed[n * lane + 2 * i] = As<T>(a)[n * lane + i];
        mixed[n * lane + 2 * i + 1] = As<T>(b)[n * lane + i];
      }
    }
    return From<T>(mixed);
  }
  static Vec InterleaveLow16(Vec a, Vec b) { return InterleaveLow<std::uint16_t>(a, b); }
  static Vec InterleaveLow32(Vec a, Vec b) { return InterleaveLow<std::uint32_t>(a, b); }

  static Vec Shuffle(Vec v, Vec indices) {
    In<std::uint8_t> moved{};
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t index = As<std::uint8_t>(indices)[i];
      moved[i] = index & 0x80 ? 0 : As<std::uint8_t>(v)[i / 16 * 16 + (index & 15)];
    }
    return From<std::uint8_t>(moved);
  }
  static Vec PermuteBytes(Vec v, Vec indices) {
    In<std::uint8_t> moved{};
    for (int i = 0; i < 64; ++i) moved[i] = As<std::uint8_t>(v)[As<std::uint8_t>(indices)[i] & 63];
    return From<std::uint8_t>(moved);
  }
  template <int n>
  static Vec ShiftLanesUp(Vec v) {
    In<std::uint8_t> moved{};
    for (int i = 0; i < 64; ++i) moved[i] = i % 16 >= n ? As<std::uint8_t>(v)[i - n] : 0;
    return From<std::uint8_t>(moved);
  }
  static Vec EachLaneFirst32(Vec v) {
    In<std::uint32_t> spread{};
    for (int i = 0; i < 16; ++i) spread[i] = As<std::uint32_t>(v)[i / 4 * 4];
    return From<std::uint32_t>(spread);
  }
};

}  // namespace

PlainRun ConvertPlainLinesFourLanesPortable(const char* line, char* out, const char* const out_end,
                                            ConvertMode mode) {
  return ConvertInLanes<FourLanesPortable>(line, out, out_end, mode);
}

}  // namespace grayconv
