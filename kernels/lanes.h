// The kernel that reads and converts lines in the 16-byte lanes of vector registers, a line a
// lane, written once over the building blocks that each instruction set's file supplies (its
// wrapper). Each such file includes this (once, so no include guard) inside its own unnamed
// namespace, after its own includes and after defining GRAYCONV_LANES_LOOP (the attributes of the
// loops: its instructions' target) and GRAYCONV_LANES (those of every other function: that target,
// always inlined), and instantiates ConvertInLanes with its wrapper: so each file compiles a copy
// of its own for its instructions, and no definition is shared between them.
//
// The wrapper `L` supplies, lane by lane wherever bytes or elements move:
//
//   Vec        a register of kLanes 16-byte lanes, a GCC vector of 64-bit integers, whose
//              elements of any type (As<T>) GCC's operators (+, -, *, ^, |, &, shifts) take
//   Mask       a mask of a register's bytes: ByteMask<16 * kLanes> (byte_mask.h), or a type of
//              the same operations
//   Flags      what its compares give: a Mask, or a Vec of bytes all ones or 0
//   Load(at)                     the register at `at`
//   Set8<c>(), Set16(v), Set32(v), Set64(v)   v in every element of that width
//   Equal<c>(v), AtMost<c>(v)    the Flags of the bytes equal to c, of those at most c (unsigned)
//   MaskOf(flags), Negative(v)   the Mask of flagged bytes; of the bytes with their top bit set
//   Select(flags, a, b), Keep(flags, v)   a where flagged, else b; v where flagged, else 0
//   Above64(a, b)              bit i set where 64-bit element i of a is above b's (values below
//                              2^63); only each lane's first element's bit counts
//   SaturatingSub8(a, b)       each byte of a less b's, 0 where b's is more
//   LaneSums(v)                each lane's bytes summed, in its first 64-bit element (the other
//                              elements any value)
//   MultiplyAddBytes(a, b)     each 16-bit element: its two bytes of a (below 16) times those of
//                              b (below 128), summed
//   MultiplyAddWords(a, b)     each 32-bit element: its two 16-bit elements of a times those of
//                              b, summed (each product below 2^31)
//   MultiplyHigh16(a, b)       each 16-bit element: the top half of a's times b's (unsigned)
//   MultiplyLow32(a, b)        each 64-bit element: the low 32 bits of a's times those of b's
//   Narrow16(a, b), Narrow32(a, b)   each lane: its elements of a, then its elements of b, each
//                              kept in half the width (the values fit)
//   InterleaveLow16(a, b), InterleaveLow32(a, b)   each lane: the elements of its first half of a
//                              and of b by turns
//   Shuffle(v, indices)        each byte of a lane: the lane's byte that the index names, or 0
//                              where the index's top bit is set (no index is from 16 to 127)
//   ShiftLanesUp<n>(v)         each lane's bytes n places on, 0 in the first n
//   EachLaneFirst32(v)         each lane's first 32-bit element in its four
//
// and its policy, with the building blocks that each choice needs:
//
//   kRegistersAStep            registers a step reads (1, 2 or 4), their lines found in one window
//   kAlignByPermute            each lane's line picked from the window by one permute across the
//                              register (PlaceLines), with FromWord(w): the register with w in its
//                              first 64-bit element, 0 in the rest, PermuteBytes(v, indices): each
//                              byte v's byte that the index's low six bits name; NotBelow8(a, b):
//                              the Flags of the bytes of a at least b's (signed). Otherwise each
//                              line's row loaded into its lane, with LoadLanes(at): the 16 bytes
//                              at at[i] into lane i
//   kStoreByCompress           every lane's line stored by one compress (StoreLines), with Mask
//                              Flags and CompressStore(at, mask, v): v's marked bytes one after
//                              another at `at`, 16 * kLanes bytes written. Otherwise each lane's
//                              by a shuffle of its own, with LoadLanes, StoreLane<i>(at, v): lane
//                              i's 16 bytes to `at`, and LaneFirst32<i>(v): lane i's first 32-bit
//                              element
//   kWordSteps                 for a register of one lane: its line's sign and its top digits
//                              go through a general-purpose register, beside the vector unit,
//                              with LaneFirst32 and FromWord
//   kFirstStretchOneAtATime, Stretches, OneAtATime(...), BeforeOneAtATime()   as in steps.h
//
// A kernel whose registers have one lane may take lines that no step reads itself, one at a
// time: its OneAtATime is then ConvertOneAtATime<LaneSteps<L>>.

#include "kernels/steps.h"

// The register read as elements of type T: GCC's vector operators work element by element at
// every width.
template <typename T, typename Vec>
struct ElementsOf {
  typedef T type __attribute__((vector_size(sizeof(Vec))));
};
template <typename T, typename Vec>
using Elements = typename ElementsOf<T, Vec>::type;

template <typename T, typename Vec>
[[GRAYCONV_LANES]] inline Elements<T, Vec> As(Vec v) {
  return reinterpret_cast<Elements<T, Vec>>(v);
}
template <typename T, typename Vec>
[[GRAYCONV_LANES]] inline Vec Add(Vec a, Vec b) {
  return reinterpret_cast<Vec>(As<T>(a) + As<T>(b));
}
template <typename T, typename Vec>
[[GRAYCONV_LANES]] inline Vec Sub(Vec a, Vec b) {
  return reinterpret_cast<Vec>(As<T>(a) - As<T>(b));
}
template <typename T, typename Vec>
[[GRAYCONV_LANES]] inline Vec MultiplyLow(Vec a, Vec b) {
  return reinterpret_cast<Vec>(As<T>(a) * As<T>(b));
}
// Logical for an unsigned T, arithmetic for a signed one.
template <typename T, int n, typename Vec>
[[GRAYCONV_LANES]] inline Vec ShiftRight(Vec v) {
  return reinterpret_cast<Vec>(As<T>(v) >> n);
}
template <typename T, int n, typename Vec>
[[GRAYCONV_LANES]] inline Vec ShiftLeft(Vec v) {
  return reinterpret_cast<Vec>(As<T>(v) << n);
}

// ---- Constants ----

// A table of lane_tables.h in each lane.
template <typename L, const LaneBytes& table>
inline constexpr auto kInLanes = EachLaneBytes<16 * L::kLanes>(table);

// The bits of Above64 for the first 64-bit element of each lane.
template <typename L>
inline constexpr unsigned kLanesFirst64 = [] {
  unsigned bits = 0;
  for (int lane = 0; lane < L::kLanes; ++lane) bits |= 1u << 2 * lane;
  return bits;
}();

// ---- Finding a step's lines ----

// Where a step's n lines lie from its first line's start: each line's first byte and the byte
// after its last (before the CR of a CR LF), and where the line after them starts.
template <int n>
struct LineBounds {
  std::array<unsigned, n> start;
  std::array<unsigned, n> end;
  const char* next;
};

// The window of a step: the bytes of its registers from its first line's start, 16 bytes a line.
template <typename L>
inline constexpr unsigned kWindowBytes = L::kLanes * 16 * L::kRegistersAStep;

// The Mask of the bytes equal to c in the window from `at`: of its registers' masks, one after
// another.
template <typename L, char c, int registers = L::kRegistersAStep>
[[GRAYCONV_LANES]] inline auto WindowEqual(const char* at) {
  if constexpr (registers == 1) {
    return L::MaskOf(L::template Equal<c>(L::Load(at)));
  } else {
    constexpr int kHalf = registers / 2;
    static_assert(registers == 2 * kHalf);
    return WindowEqual<L, c, kHalf>(at).Then(
        WindowEqual<L, c, kHalf>(at + kHalf * sizeof(typename L::Vec)));
  }
}

// Finds the n lines from `line` on when all n end in the window and each has 1 to 16 bytes
// before its line end.
template <typename L, int n>
[[GRAYCONV_LANES]] inline bool FindLines(const char* line, LineBounds<n>& bounds) {
  auto feeds = WindowEqual<L, kLineFeed>(line);
  const auto crs = WindowEqual<L, kCarriageReturn>(line);
  unsigned lengths_less_one = 0;  // or-ed: 16 or more when any line is empty or too long
  unsigned start = 0;
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    const unsigned feed = feeds.First();  // the window's size where there is none
    feeds = feeds.WithoutFirst();
    const unsigned end = feed - static_cast<unsigned>(crs.MarkedBefore(feed));
    lengths_less_one |= end - start - 1;
    bounds.start[i] = start;
    bounds.end[i] = end;
    start = feed + 1;
  }
  bounds.next = line + start;
  return lengths_less_one < 16 && start <= kWindowBytes<L>;
}

// A register's lines, one in each lane: at the lane's end with 0 in front, or at its start with
// whatever the data holds after it. `in_line` marks each line's bytes before its line end, `last`
// its last one, and `to_ends` is the shuffle that moves each lane's line to its end, with 0 in
// front (for lines at their lanes' starts).
template <typename L>
struct PlacedLines {
  typename L::Vec bytes;
  typename L::Mask in_line;
  typename L::Mask last;
  typename L::Vec to_ends;
};

// Values of each line's bytes moved to its lane's end, with 0 in front.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec AtLaneEnds(const PlacedLines<L>& lines,
                                                     typename L::Vec values) {
  if constexpr (L::kAlignByPermute) {
    return values;
  } else {
    return L::Shuffle(values, lines.to_ends);
  }
}

// The lines of register r (from line kLanes * r of the step on). By a row of 16 bytes loaded from
// each line's start into its lane; or, with kAlignByPermute, each lane the 16 bytes of the window
// that end where its line's bytes end, picked by one permute, the bytes before its line cleared:
// where each line ends (less 16) and starts go one byte each into one word, from which two more
// permutes fill the lanes.
template <typename L, int n>
[[GRAYCONV_LANES]] inline PlacedLines<L> PlaceLines(const char* line, const LineBounds<n>& bounds,
                                                    int r) {
  using Vec = typename L::Vec;
  using Mask = typename L::Mask;
  constexpr int kLanes = L::kLanes;
  if constexpr (L::kAlignByPermute) {
    static_assert(n == kLanes && kLanes <= 4 && L::kRegistersAStep == 1);
    std::uint64_t ends_and_starts = 0;
#pragma GCC unroll 4
    for (int i = 0; i < kLanes; ++i) {
      ends_and_starts |= std::uint64_t{(bounds.end[i] - 16) & 0xFF} << 8 * i |
                         std::uint64_t{bounds.start[i]} << 8 * (4 + i);
    }
    const Vec ends_and_starts_bytes = L::FromWord(ends_and_starts);
    const Vec from = Add<std::uint8_t>(
        L::PermuteBytes(ends_and_starts_bytes, L::Load(&kFromLaneByte<16 * kLanes>[0])),
        L::Load(&kInLanes<L, kByteIndex>));
    const Vec starts =
        L::PermuteBytes(ends_and_starts_bytes, L::Load(&kFromLaneByte<16 * kLanes>[1]));
    const auto in_line = L::NotBelow8(from, starts);
    return {L::Keep(in_line, L::PermuteBytes(L::Load(line), from)), L::MaskOf(in_line),
            Mask::EachLane(1 << 15), Vec{}};
  } else {
    std::array<const void*, kLanes> rows;
    std::array<const void*, kLanes> shuffles;
    std::array<unsigned, kLanes> lengths;
#pragma GCC unroll 4
    for (int i = 0; i < kLanes; ++i) {
      const int at = kLanes * r + i;
      lengths[i] = bounds.end[at] - bounds.start[at];
      rows[i] = line + bounds.start[at];
      shuffles[i] = &kAlignRight[lengths[i]];
    }
    return {L::LoadLanes(rows), Mask::LaneStarts(lengths), Mask::LaneLasts(lengths),
            L::LoadLanes(shuffles)};
  }
}

// ---- Reading the numbers ----

// The forms are checked on masks of all lanes at once. A lane's bytes outside its line and the
// line's leading spaces are its fill; adding 1 at each lane's first byte carries through the
// leading fill and stops at the first byte after it, which may be a sign. Every check made after
// such a carry also asks that each line end in a digit, and no lane whose line does is all fill:
// where all checks pass, no carry or borrow crossed into the next lane.
template <typename L>
struct NumberStart {
  typename L::Mask minus;  // each lane's first byte after its fill where it is "-"
  typename L::Mask after;  // the byte after an optional sign there
};

template <typename L>
[[GRAYCONV_LANES]] inline NumberStart<L> FindNumberStart(const PlacedLines<L>& lines) {
  using Mask = typename L::Mask;
  const Mask fill = ~lines.in_line | L::MaskOf(L::template Equal<' '>(lines.bytes));
  const Mask sign = fill.FirstUnmarked();
  const Mask minus = sign & L::MaskOf(L::template Equal<'-'>(lines.bytes));
  const Mask plus = sign & L::MaskOf(L::template Equal<'+'>(lines.bytes));
  return {minus, sign.OnWhere(minus | plus)};
}

// Whether every byte of each line from its lane's mark in `first` on is marked in `bytes`, the
// last byte too.
template <typename L>
[[GRAYCONV_LANES]] inline bool EveryLineEndsIn(const PlacedLines<L>& lines, typename L::Mask bytes,
                                               typename L::Mask first) {
  return ((lines.last & ~bytes) | (~(bytes | first.Before()) & lines.in_line)).None();
}

// 1 in the first 64-bit element of each lane whose line is negative: with kWordSteps from the
// mask of its sign, otherwise by summing each line's "-" bytes (in a line that is read, a "-" can
// stand only at its sign).
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec LaneMinus(const PlacedLines<L>& lines,
                                                    const NumberStart<L>& number) {
  if constexpr (L::kWordSteps) {
    return L::FromWord(number.minus.None() ? 0 : 1);
  } else {
    return L::LaneSums(
        AtLaneEnds<L>(lines, L::Keep(L::template Equal<'-'>(lines.bytes), L::template Set8<1>())));
  }
}

// Whether any lane's first 64-bit element of a is above b's.
template <typename L>
[[GRAYCONV_LANES]] inline bool AnyLaneAbove(typename L::Vec a, typename L::Vec b) {
  return (L::Above64(a, b) & kLanesFirst64<L>) != 0;
}

// The 32-bit value of each lane's magnitude: "-" negates modulo 2^32, as in the one-line form.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec SignedValues(typename L::Vec magnitude,
                                                       typename L::Vec lane_minus) {
  return (magnitude ^ (typename L::Vec{} - lane_minus)) + lane_minus;
}

// The values of a lane's 16 right-aligned decimal digits joined by three multiply-adds: ten times
// each first digit plus the second, a hundred times, then ten thousand times; the upper and the
// lower eight digits' values in the lane's first two 32-bit elements.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec JoinDecimalDigits(typename L::Vec digit_values) {
  using Vec = typename L::Vec;
  const Vec pairs = L::MultiplyAddBytes(digit_values, L::Set16(10 | 1 << 8));
  const Vec fours = L::MultiplyAddWords(pairs, L::Set32(100 | 1 << 16));
  return L::MultiplyAddWords(L::Narrow32(fours, fours), L::Set32(10000 | 1 << 16));
}

// The mask of the decimal digits.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Mask DecimalDigits(typename L::Vec bytes) {
  return L::MaskOf(L::template AtMost<9>(Sub<std::uint8_t>(bytes, L::template Set8<'0'>())));
}

// Reads the lines when each is a decimal number in range: spaces, an optional sign, digits. Each
// lane's first 64-bit element gets its line's 32-bit value in its low half. Spaces and a sign
// (below '0') become 0 in the saturating subtraction, and the bytes outside each line 0 as the
// values move to the lane's end.
template <typename L>
[[GRAYCONV_LANES]] inline bool ReadDecimalLines(const PlacedLines<L>& lines,
                                                typename L::Vec& values) {
  using Vec = typename L::Vec;
  const NumberStart<L> number = FindNumberStart<L>(lines);
  if (!EveryLineEndsIn<L>(lines, DecimalDigits<L>(lines.bytes), number.after)) return false;

  const Vec eights = JoinDecimalDigits<L>(
      AtLaneEnds<L>(lines, L::SaturatingSub8(lines.bytes, L::template Set8<'0'>())));
  const Vec magnitude =
      L::MultiplyLow32(eights, L::Set64(100000000)) + ShiftRight<std::uint64_t, 32>(eights);
  const Vec lane_minus = LaneMinus<L>(lines, number);
  if (AnyLaneAbove<L>(magnitude, lane_minus + L::Set64(0x7FFFFFFF))) return false;
  values = SignedValues<L>(magnitude, lane_minus);
  return true;
}

// The mask of the hexadecimal digits, and each byte's value as one (any value at other bytes but
// the 0 of a "0x", the only digit before a lane's digits, which adds nothing).
template <typename L>
struct HexadecimalDigits {
  typename L::Mask digits;
  typename L::Vec values;
};

template <typename L>
[[GRAYCONV_LANES]] inline HexadecimalDigits<L> HexDigits(typename L::Vec bytes) {
  using Vec = typename L::Vec;
  const Vec decimal = Sub<std::uint8_t>(bytes, L::template Set8<'0'>());
  const auto is_decimal = L::template AtMost<9>(decimal);
  // A letter's value, with the lower-case bit set, less 'a'.
  const Vec letter = Sub<std::uint8_t>(bytes | L::template Set8<0x20>(), L::template Set8<'a'>());
  const auto is_digit = is_decimal | L::template AtMost<5>(letter);
  return {L::MaskOf(is_digit),
          L::Keep(is_digit, L::Select(is_decimal, decimal,
                                      Add<std::uint8_t>(letter, L::template Set8<10>())))};
}

// Reads the lines when each is a hexadecimal number of 32 bits at most: spaces, an optional sign,
// a prefix ("$", "x", "X", "0x" or "0X"), then digits (at most 15, as 16 bytes hold). The digit
// values are joined by one multiply-add into bytes, which read backwards are each lane's value.
template <typename L>
[[GRAYCONV_LANES]] inline bool ReadHexadecimalLines(const PlacedLines<L>& lines,
                                                    typename L::Vec& values) {
  using Mask = typename L::Mask;
  using Vec = typename L::Vec;
  const Vec bytes = lines.bytes;
  const Mask xs = L::MaskOf(L::template Equal<'x'>(bytes | L::template Set8<0x20>()));
  const Mask prefix_ends = xs | L::MaskOf(L::template Equal<'$'>(bytes));
  const NumberStart<L> number = FindNumberStart<L>(lines);
  const Mask one_byte = number.after & prefix_ends;
  // An x at a lane's first byte is no second byte of a prefix in the lane before.
  const Mask two_bytes = number.after & L::MaskOf(L::template Equal<'0'>(bytes)) &
                         (xs.Down(1) & ~Mask::EachLane(1 << 15));
  const Mask digits_start = one_byte.Up(1) | two_bytes.Up(2);
  const HexadecimalDigits<L> digits = HexDigits<L>(bytes);
  if ((one_byte | two_bytes) != number.after ||
      !EveryLineEndsIn<L>(lines, digits.digits, digits_start))
    return false;

  const Vec pairs = L::MultiplyAddBytes(AtLaneEnds<L>(lines, digits.values), L::Set16(16 | 1 << 8));
  const Vec pattern = L::Shuffle(L::Narrow16(pairs, pairs), L::Load(&kInLanes<L, kReverseEight>));
  if (AnyLaneAbove<L>(pattern, L::Set64(0xFFFFFFFF))) return false;
  values = SignedValues<L>(pattern, LaneMinus<L>(lines, number));
  return true;
}

// Reads the register's lines when each is a number of either form, all of one form.
template <typename L>
[[GRAYCONV_LANES]] inline bool ReadLines(const PlacedLines<L>& lines, typename L::Vec& values) {
  return ReadDecimalLines<L>(lines, values) || ReadHexadecimalLines<L>(lines, values);
}

// Transform of the value in each 32-bit element, as BinToGray and GrayToBin do it.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec TransformLanes(typename L::Vec values, ConvertMode mode) {
  if (mode == ConvertMode::Encode) {
    auto patterns = As<std::uint32_t>(values);
    ToGrayCode(patterns);
    return reinterpret_cast<typename L::Vec>(patterns);
  }
  auto codes = As<std::int32_t>(values);
  DecodeGrayCode<decltype(As<std::uint32_t>(values))>(codes);
  return reinterpret_cast<typename L::Vec>(codes);
}

// ---- Formatting ----

// Each lane's value split for formatting: its magnitude / 10^8 in byte 0 (with 0 in the rest of
// its first 64-bit element), the upper and lower four digits of the rest below 10^8, and its sign.
template <typename L>
struct SplitValues {
  typename L::Vec sign;
  typename L::Vec high;
  typename L::Vec upper;
  typename L::Vec lower;
};

// The divisions are multiplications by rounded-up reciprocals, exact below 2^32: magnitude / 10^8
// as magnitude * ceil(2^58 / 10^8) >> 58, magnitude / 10^4 as * ceil(2^45 / 10^4) >> 45. The two
// halves of the lower eight digits come from the second and from the top digits side by side, not
// one after the other.
template <typename L>
[[GRAYCONV_LANES]] inline SplitValues<L> SplitForDigits(typename L::Vec values) {
  using Vec = typename L::Vec;
  const Vec sign = ShiftRight<std::int32_t, 31>(values);
  const Vec magnitude = Sub<std::uint32_t>(values ^ sign, sign);
  const Vec high = ShiftRight<std::uint64_t, 58>(L::MultiplyLow32(magnitude, L::Set64(0xABCC7712)));
  const Vec ten_thousands =
      ShiftRight<std::uint64_t, 45>(L::MultiplyLow32(magnitude, L::Set64(0x0D1B71759)));
  const Vec lower = Sub<std::uint32_t>(magnitude, L::MultiplyLow32(ten_thousands, L::Set64(10000)));
  const Vec upper = Sub<std::uint32_t>(ten_thousands, L::MultiplyLow32(high, L::Set64(10000)));
  return {sign, high, upper, lower};
}

// The eight decimal digits of each lane's upper and lower four (each below 10^4, in the lane's
// first 32-bit element), one to each 16-bit element, the most significant first. Each half is
// copied to four elements and divided there by 1000, 100, 10 and 1 as multiplications by
// rounded-up reciprocals (exact below 10^4); each digit is then a quotient less ten times the one
// before.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec EightDigits(typename L::Vec upper,
                                                      typename L::Vec lower) {
  using Vec = typename L::Vec;
  // Four times each half, so that the first multiplication keeps two more bits.
  const Vec halves = ShiftLeft<std::uint64_t, 2>(L::InterleaveLow16(upper, lower));
  const Vec pairs = L::InterleaveLow16(halves, halves);
  const Vec copies = L::InterleaveLow32(pairs, pairs);
  const Vec quotients =
      L::MultiplyHigh16(L::MultiplyHigh16(copies, L::Load(&kInLanes<L, kFourDigitReciprocals>)),
                        L::Load(&kInLanes<L, kFourDigitRestOfShifts>));
  const Vec tens =
      ShiftLeft<std::uint64_t, 16>(MultiplyLow<std::uint16_t>(quotients, L::Set16(10)));
  return Sub<std::uint16_t>(quotients, tens);
}

// Each lane's two top digits, from its value of 0 to 21 in byte 0, at bytes 1 and 2, 0 at the
// others: with kWordSteps looked up as the scalar formatter does, otherwise worked out in every
// lane at once.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec TopDigits(typename L::Vec high) {
  if constexpr (L::kWordSteps) {
    const std::uint32_t top = kTopDigitCharacters[L::template LaneFirst32<0>(high)];
    return L::FromWord(std::uint64_t{top - ('0' | '0' << 8)} << 8);
  } else {
    auto digits = As<std::uint16_t>(high);
    ToTopDigits(digits);
    return L::Shuffle(reinterpret_cast<typename L::Vec>(digits),
                      L::Load(&kInLanes<L, kTopDigitsToPlaces>));
  }
}

// Each lane's line before its leading places go: a place for the sign, ten digit places and the
// line end at bytes 0 to 12.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec FormatPlaces(const SplitValues<L>& split) {
  const typename L::Vec low_digits = L::template ShiftLanesUp<3>(
      L::Narrow16(EightDigits<L>(split.upper, split.lower), typename L::Vec{}));
  return Add<std::uint8_t>(
      Add<std::uint8_t>(L::Load(&kInLanes<L, kZeroPlaces>), TopDigits<L>(split.high)), low_digits);
}

// Which bytes of each lane's formatted places make its line: from the first significant digit,
// or the place before it for a sign, to the LF. The leading zeros (the sign place and the digit
// places but the last) and, by the same carry as in reading, the first significant digit after
// them give the first; `negative` marks every byte of each lane whose value is negative.
template <typename L>
struct LineBytes {
  typename L::Mask kept;
  typename L::Mask sign_place;
};

template <typename L>
[[GRAYCONV_LANES]] inline LineBytes<L> KeptBytes(typename L::Vec places,
                                                 typename L::Mask negative) {
  using Mask = typename L::Mask;
  const Mask zeros = L::MaskOf(L::template Equal<'0'>(places)) & Mask::EachLane(0x3FF);
  const Mask first_digit = zeros.FirstUnmarked();
  const Mask sign_place = first_digit.Down(1) & negative;
  return {first_digit.Until(Mask::EachLane(1 << 13)) | sign_place, sign_place};
}

// Where each lane's text starts in its formatted places, from its value (in the lane's first
// 32-bit element) as the scalar formatter finds its length: long before the places are made, so
// that the stores' addresses do not wait for them.
template <typename L, int... i>
[[GRAYCONV_LANES]] inline std::array<unsigned, L::kLanes> TextStarts(
    typename L::Vec values, std::integer_sequence<int, i...>) {
  return {(kSignAndDigitPlaces - static_cast<unsigned>(DecimalTextLength(static_cast<std::int32_t>(
                                     L::template LaneFirst32<i>(values)))))...};
}

// Stores lane i's text, from byte `starts[i]` of its places to its line end, and those of each
// lane after it, one after another, 16 bytes a lane; returns where they end.
template <typename L, int i = 0>
[[GRAYCONV_LANES]] inline char* StoreEachLane(char* out, typename L::Vec text,
                                              const std::array<unsigned, L::kLanes>& starts) {
  L::template StoreLane<i>(out, text);
  out += kLineEndAfterPlaces - starts[i];
  if constexpr (i + 1 < L::kLanes) {
    return StoreEachLane<L, i + 1>(out, text, starts);
  } else {
    return out;
  }
}

// Stores each lane's line, one after another; returns where they end. With kStoreByCompress, the
// kept bytes of every lane (KeptBytes) are packed together by one compress, the sign set before;
// otherwise each lane's text is moved to its start by a shuffle chosen by where it starts
// (TextStarts), its sign set after, and its 16 bytes stored.
template <typename L>
[[GRAYCONV_LANES]] inline char* StoreLines(char* out, typename L::Vec values) {
  using Vec = typename L::Vec;
  const SplitValues<L> split = SplitForDigits<L>(values);
  const Vec places = FormatPlaces<L>(split);
  const Vec negative = L::EachLaneFirst32(split.sign);
  if constexpr (L::kStoreByCompress) {
    const LineBytes<L> line = KeptBytes<L>(places, L::Negative(negative));
    L::CompressStore(out, line.kept, L::Select(line.sign_place, L::template Set8<'-'>(), places));
    return out + line.kept.Count();
  } else {
    const std::array<unsigned, L::kLanes> starts =
        TextStarts<L>(values, std::make_integer_sequence<int, L::kLanes>{});
    std::array<const void*, L::kLanes> shuffles;
#pragma GCC unroll 4
    for (int i = 0; i < L::kLanes; ++i) shuffles[i] = &kKeepFrom[starts[i]];
    const Vec text = L::Shuffle(places, L::LoadLanes(shuffles)) ^
                     (negative & L::Load(&kInLanes<L, kZeroToMinusAtFirst>));
    return StoreEachLane<L>(out, text, starts);
  }
}

// ---- The kernel ----

// The steps of steps.h for the wrapper's registers: kRegistersAStep registers a step, each read
// as all decimal or all hexadecimal lines.
template <typename L>
struct LaneSteps {
  using Vec = typename L::Vec;
  struct Step {
    Vec registers[L::kRegistersAStep];
  };
  using One = Vec;
  using Stretches = typename L::Stretches;
  static constexpr int kLines = L::kLanes * L::kRegistersAStep;
  static constexpr bool kFirstStretchOneAtATime = L::kFirstStretchOneAtATime;
  // Each step reads its window from the first line's start, which is at most the data's end,
  // and 16 bytes from the start of a line only when its line feed lies in the data.
  static_assert(kPlainLineReach >= kWindowBytes<L>);

  [[GRAYCONV_LANES]] static const char* ReadStep(const char* line, Step& step) {
    LineBounds<kLines> bounds;
    if (!FindLines<L>(line, bounds)) return nullptr;
#pragma GCC unroll 4
    for (int r = 0; r < L::kRegistersAStep; ++r) {
      if (!ReadLines<L>(PlaceLines<L>(line, bounds, r), step.registers[r])) return nullptr;
    }
    return bounds.next;
  }
  [[GRAYCONV_LANES]] static void TransformStep(Step& step, ConvertMode mode) {
    for (Vec& values : step.registers) values = TransformLanes<L>(values, mode);
  }
  [[GRAYCONV_LANES]] static char* StoreStep(char* out, const Step& step) {
    for (const Vec& values : step.registers) out = StoreLines<L>(out, values);
    return out;
  }

  // A line alone, in a register of one lane: found in the window and read here, or read by
  // ReadPlainLine.
  [[GRAYCONV_LANES]] static const char* ReadOne(const char* line, Vec& value) {
    static_assert(L::kLanes == 1);
    LineBounds<1> bounds;
    if (FindLines<L>(line, bounds) && ReadLines<L>(PlaceLines<L>(line, bounds, 0), value))
      return bounds.next;
    const PlainLine plain = ReadPlainLine(line);
    value = L::Set32(plain.value);
    return plain.next;
  }
  [[GRAYCONV_LANES]] static void TransformOne(Vec& value, ConvertMode mode) {
    value = TransformLanes<L>(value, mode);
  }
  [[GRAYCONV_LANES]] static char* StoreOne(char* out, const Vec& value) {
    return StoreLines<L>(out, value);
  }

  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return L::OneAtATime(line, out, out_end, mode);
  }
  [[GRAYCONV_LANES]] static void BeforeOneAtATime() { L::BeforeOneAtATime(); }
};

// The policy of the kernels with one line a 128-bit register (SSE4.1's, NEON's): two registers
// a step, the sign and top digits through a general-purpose register, each call's first lines
// tried two at a time, and the lines no step reads taken one at a time by the same steps. `L` is
// the kernel's wrapper, which derives from this and supplies the building blocks.
template <typename L>
struct OneLineARegister {
  static constexpr int kLanes = 1;
  static constexpr int kRegistersAStep = 2;
  static constexpr bool kAlignByPermute = false;
  static constexpr bool kStoreByCompress = false;
  static constexpr bool kWordSteps = true;
  static constexpr bool kFirstStretchOneAtATime = false;
  using Stretches = OneLineStretches;
  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertOneAtATime<LaneSteps<L>>(line, out, out_end, mode);
  }
  static void BeforeOneAtATime() {}
  [[GRAYCONV_LANES]] static auto LoadLanes(const std::array<const void*, 1>& at) {
    return L::Load(at[0]);
  }
};

// The policy of the kernels with four lines a 512-bit register (AVX-512's, and the stand-in that
// does its logic in plain C++): one register a step, each line aligned by a permute and stored
// by a compress, and each call's first lines taken one at a time (a call often comes right after
// a line that went the general way, and in a file of many such lines four lines read at once
// would rarely pay for the try).
struct FourLinesARegister {
  static constexpr int kLanes = 4;
  static constexpr int kRegistersAStep = 1;
  static constexpr bool kAlignByPermute = true;
  static constexpr bool kStoreByCompress = true;
  static constexpr bool kWordSteps = false;
  static constexpr bool kFirstStretchOneAtATime = true;
};

template <typename L>
inline PlainRun ConvertInLanes(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  return ConvertInSteps<LaneSteps<L>>(line, out, out_end, mode);
}
