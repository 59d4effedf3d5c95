// The kernel that reads and converts several lines at once, one in each 16-byte lane of a vector
// register, written once for every width. Each instruction set's file includes this (once, so no
// include guard) inside its own unnamed namespace, after its own includes and after defining
// GRAYCONV_LANES_LOOP (the attributes of the loop: its instructions' target) and GRAYCONV_LANES
// (those of every other function: that target, always inlined), and instantiates it with a
// wrapper of the operations below: so each file compiles a copy of its own for its instructions,
// and no definition is shared between them.
//
// The wrapper `L` supplies
//   Vec, Mask, kLanes       the register (a GCC vector of 64-bit integers); its byte mask, 16
//                           bits a lane; the lanes it holds
//   Load(at), Set8<c>(), Set64(v)  a register from memory; every byte c; every 64-bit element v
//   Equal<c>(v)             the mask of bytes equal to c
//   DecimalDigits(v)        the mask of bytes '0' to '9'
//   DigitValues(v)          each byte less '0', 0 for a byte below '0'
//   HexDigits(v, start)     the mask of hexadecimal digits, and each lane's digit values from
//                           its bit in `start` on (0 before, but for the 0 of a "0x")
//   LaneMinus(v, minus)     1 in the first 64-bit element of each lane with its bit in `minus`
//   AnyLaneAbove(a, b)      whether any lane's first 64-bit element of a is above b's
//   AnyLaneOver32Bits(v)    whether any lane's first 64-bit element has bits above the low 32
//   KeepPositive(v, d)      d in each 32-bit element where v is above 0, else 0
//   Align(line, lines)      the lines from `line` on, each right-aligned in its lane
//   TopDigits(high)         each lane's two top digits at its bytes 1 and 2, from byte 0
//   ShiftLanesLeft<n>(v)    each lane's bytes n places up
//   StoreLines(out, split)  each lane's formatted line, one after another
//   OneAtATime(...)         the kernel that takes the lines not read here (not inlined)
//   ClearUpperHalves()      what the registers need before that kernel runs
//   kFirstStretchOneLineAtATime  whether each call takes its first lines that way before it
//                           tries kLanes at once
//   and the operations that GRAYCONV_LANE_OPERATIONS writes out.

// The operations that each instruction set has at every width, under names that differ only in
// their stem (_mm, _mm256 or _mm512): written out by a wrapper's body.
#define GRAYCONV_LANE_OPERATIONS(mm)                                                             \
  [[GRAYCONV_LANES]] static Vec Set16(short v) { return mm##_set1_epi16(v); }                    \
  [[GRAYCONV_LANES]] static Vec Set32(int v) { return mm##_set1_epi32(v); }                      \
  [[GRAYCONV_LANES]] static Vec MultiplyAddBytes(Vec a, Vec b) {                                 \
    return mm##_maddubs_epi16(a, b);                                                             \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec MultiplyAddWords(Vec a, Vec b) { return mm##_madd_epi16(a, b); } \
  [[GRAYCONV_LANES]] static Vec MultiplyHigh16(Vec a, Vec b) { return mm##_mulhi_epu16(a, b); }  \
  [[GRAYCONV_LANES]] static Vec MultiplyLow32(Vec a, Vec b) { return mm##_mul_epu32(a, b); }     \
  [[GRAYCONV_LANES]] static Vec Narrow16(Vec a, Vec b) { return mm##_packus_epi16(a, b); }       \
  [[GRAYCONV_LANES]] static Vec Narrow32(Vec a, Vec b) { return mm##_packus_epi32(a, b); }       \
  [[GRAYCONV_LANES]] static Vec InterleaveLow16(Vec a, Vec b) {                                  \
    return mm##_unpacklo_epi16(a, b);                                                            \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec InterleaveLow32(Vec a, Vec b) {                                  \
    return mm##_unpacklo_epi32(a, b);                                                            \
  }                                                                                              \
  [[GRAYCONV_LANES]] static Vec Shuffle(Vec a, Vec b) { return mm##_shuffle_epi8(a, b); }

// The register read as elements of type T: GCC's vector operators (+, -, *, ^, |, shifts) work
// element by element at every width, and need no wrapper.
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

#if defined(__x86_64__) && defined(GRAYCONV_LANES_TARGET)
// What the x86-64 wrappers take lines not read at once with: the SSE4.1 kernel, which is built
// without AVX, and whose instructions run slowly while the registers' upper halves are in use. A
// template, so that only the files that use it compile it.
template <typename = void>
struct HandsToSse41 {
  static PlainRun OneAtATime(const char* line, char* out, const char* out_end, ConvertMode mode) {
    return ConvertPlainLinesSse41(line, out, out_end, mode);
  }
  [[GRAYCONV_LANES]] static void ClearUpperHalves() { _mm256_zeroupper(); }
};
#endif

// A table of lane_tables.h in each lane.
template <typename L>
inline constexpr auto kFrameInLanes = EachLaneBytes<16 * L::kLanes>(kZeroPlaces);
template <typename L>
inline constexpr auto kReciprocalsInLanes = EachLaneBytes<16 * L::kLanes>(kFourDigitReciprocals);
template <typename L>
inline constexpr auto kRestOfShiftsInLanes = EachLaneBytes<16 * L::kLanes>(kFourDigitRestOfShifts);
template <typename L>
inline constexpr auto kReverseEightInLanes = EachLaneBytes<16 * L::kLanes>(kReverseEight);

// The same bits in the byte mask of each lane.
template <typename L>
constexpr typename L::Mask EachLane(std::uint16_t lane_bits) {
  typename L::Mask mask = 0;
  for (int i = 0; i < L::kLanes; ++i) mask |= static_cast<typename L::Mask>(lane_bits) << (16 * i);
  return mask;
}

template <typename L>
inline constexpr typename L::Mask kLanesLowestByte = EachLane<L>(1);
template <typename L>
inline constexpr typename L::Mask kLanesLastByte = EachLane<L>(1 << 15);

// kLanes lines, each right-aligned in its lane with 0 in front: `in_line` marks each line's bytes
// before its line end (and CR), `next` is where the line after the last starts.
template <typename L>
struct AlignedLines {
  typename L::Vec bytes;
  typename L::Mask in_line;
  const char* next;
};

// The forms are checked on masks of all lanes at once. The bytes before a line and its leading
// spaces are its fill; adding 1 at each lane's lowest byte carries through the fill and stops at
// the first byte after it, which may be a sign. Every check that uses such a carry also asks that
// each lane end in a digit, and no lane that does is all fill: where all checks pass, no carry or
// borrow crossed into the next lane.
template <typename L>
struct NumberStart {
  typename L::Mask minus;  // each lane's first byte after its fill where it is "-"
  typename L::Mask after;  // the byte after an optional sign there
};

template <typename L>
[[GRAYCONV_LANES]] inline NumberStart<L> FindNumberStart(const AlignedLines<L>& lines) {
  using Mask = typename L::Mask;
  const Mask fill = ~lines.in_line | L::template Equal<' '>(lines.bytes);
  const Mask sign = ~fill & (fill + kLanesLowestByte<L>);
  const Mask minus = sign & L::template Equal<'-'>(lines.bytes);
  const Mask plus = sign & L::template Equal<'+'>(lines.bytes);
  return {minus, sign + (minus | plus)};
}

// Whether every byte of each lane from its bit in `first` on is marked in `bytes`, the last byte
// too.
template <typename L>
inline bool EveryLaneEndsIn(typename L::Mask bytes, typename L::Mask first) {
  return ((kLanesLastByte<L> ^ (bytes & kLanesLastByte<L>)) |
          ~(bytes | (first - kLanesLowestByte<L>))) == 0;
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

// Reads the lines when each is a decimal number in range: spaces, an optional sign, digits. Each
// lane's first 64-bit element gets its line's 32-bit value in its low half.
template <typename L>
[[GRAYCONV_LANES]] inline bool ReadDecimalLines(const AlignedLines<L>& lines,
                                                typename L::Vec& values) {
  using Vec = typename L::Vec;
  const NumberStart<L> number = FindNumberStart<L>(lines);
  if (!EveryLaneEndsIn<L>(L::DecimalDigits(lines.bytes), number.after)) return false;

  const Vec eights = JoinDecimalDigits<L>(L::DigitValues(lines.bytes));
  const Vec magnitude =
      L::MultiplyLow32(eights, L::Set64(100000000)) + ShiftRight<std::uint64_t, 32>(eights);
  const Vec lane_minus = L::LaneMinus(lines.bytes, number.minus);
  if (L::AnyLaneAbove(magnitude, lane_minus + L::Set64(0x7FFFFFFF))) return false;
  values = SignedValues<L>(magnitude, lane_minus);
  return true;
}

// Reads the lines when each is a hexadecimal number of 32 bits at most: spaces, an optional sign,
// a prefix ("$", "x", "X", "0x" or "0X"), then digits (at most 15, as 16 bytes hold). The digit
// values are joined by one multiply-add into bytes, which read backwards are each lane's value.
template <typename L>
[[GRAYCONV_LANES]] inline bool ReadHexadecimalLines(const AlignedLines<L>& lines,
                                                    typename L::Vec& values) {
  using Mask = typename L::Mask;
  using Vec = typename L::Vec;
  const Vec bytes = lines.bytes;
  const Mask xs = L::template Equal<'x'>(bytes | L::template Set8<0x20>());
  const Mask prefix_ends = xs | L::template Equal<'$'>(bytes);
  const NumberStart<L> number = FindNumberStart<L>(lines);
  const Mask one_byte = number.after & prefix_ends;
  // An x at a lane's first byte is no second byte of a prefix in the lane before.
  const Mask two_bytes =
      number.after & L::template Equal<'0'>(bytes) & (xs >> 1 & ~kLanesLastByte<L>);
  const Mask digits_start = one_byte << 1 | two_bytes << 2;
  const auto [digits, nibbles] = L::HexDigits(bytes, digits_start);
  if ((one_byte | two_bytes) != number.after || !EveryLaneEndsIn<L>(digits, digits_start))
    return false;

  const Vec pairs = L::MultiplyAddBytes(nibbles, L::Set16(16 | 1 << 8));
  const Vec pattern = L::Shuffle(L::Narrow16(pairs, pairs), L::Load(&kReverseEightInLanes<L>));
  if (L::AnyLaneOver32Bits(pattern)) return false;
  values = SignedValues<L>(pattern, L::LaneMinus(bytes, number.minus));
  return true;
}

// Transform of the value in each 32-bit element, as BinToGray and GrayToBin do it.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec TransformLanes(typename L::Vec values, ConvertMode mode) {
  auto patterns = As<std::uint32_t>(values);
  if (mode == ConvertMode::Encode) {
    ToGrayCode(patterns);
    return reinterpret_cast<typename L::Vec>(patterns);
  }
  FromGrayCode(patterns);
  return L::KeepPositive(values, reinterpret_cast<typename L::Vec>(patterns));
}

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
// one after the other, which is faster.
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
      L::MultiplyHigh16(L::MultiplyHigh16(copies, L::Load(&kReciprocalsInLanes<L>)),
                        L::Load(&kRestOfShiftsInLanes<L>));
  const Vec tens =
      ShiftLeft<std::uint64_t, 16>(MultiplyLow<std::uint16_t>(quotients, L::Set16(10)));
  return Sub<std::uint16_t>(quotients, tens);
}

// Each lane's line before its leading places go: a place for the sign, ten digit places and CR
// LF at bytes 0 to 12.
template <typename L>
[[GRAYCONV_LANES]] inline typename L::Vec FormatPlaces(const SplitValues<L>& split) {
  const typename L::Vec low_digits = L::template ShiftLanesLeft<3>(
      L::Narrow16(EightDigits<L>(split.upper, split.lower), typename L::Vec{}));
  return Add<std::uint8_t>(Add<std::uint8_t>(L::Load(&kFrameInLanes<L>), L::TopDigits(split.high)),
                           low_digits);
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
  const Mask zeros = L::template Equal<'0'>(places) & EachLane<L>(0x3FF);
  const Mask first_digit = ~zeros & (zeros + kLanesLowestByte<L>);
  const Mask sign_place = first_digit >> 1 & negative;
  return {(EachLane<L>(1 << 13) - first_digit) | sign_place, sign_place};
}

// How many lines' room the one-at-a-time kernel is given where lines are not read here, at first
// and at most: doubled each time they are not read again right after it, so that a file of lines
// this kernel does not read (decimal and hexadecimal lines mixed, long lines) pays for a try only
// now and then.
inline constexpr std::ptrdiff_t kShortestStretch = 16 * kLineRoom;
inline constexpr std::ptrdiff_t kLongestStretch = 4096 * kLineRoom;

// Where lines are not read at once, the one-at-a-time kernel goes on from `at` for a stretch of
// output room, or to the end of the room, and moves `at` on; the stretch doubles for the next time.
// True where it stopped as it stops: at a line that the general way must read, with room for a line
// left, or at the end of the room.
template <typename L>
[[GRAYCONV_LANES]] inline bool ConvertStretch(PlainRun& at, const char* const out_end,
                                              std::ptrdiff_t& stretch, ConvertMode mode) {
  L::ClearUpperHalves();
  const char* const stretch_end = out_end - at.out > stretch ? at.out + stretch : out_end;
  stretch = std::min(2 * stretch, kLongestStretch);
  at = L::OneAtATime(at.line, at.out, stretch_end, mode);
  return stretch_end == out_end || stretch_end - at.out >= kLineRoom;
}

// kLanes lines at a time, all decimal or all hexadecimal, each kLanes stored one step after they
// are read, so that one step's reading and the step before's formatting run side by side. Where
// they are not read here, the one-at-a-time kernel takes a stretch. The two steps are written as a
// loop within a loop, not as one loop that goes on or turns aside, which is faster. Not inlined:
// the caller's first stretch is kept out of this loop, which is faster.
template <typename L>
[[GRAYCONV_LANES_LOOP]] PlainRun ConvertLanesAtATime(const char* line, char* out,
                                                     const char* const out_end, ConvertMode mode) {
  // Each step reads 16 bytes a lane from the first line's start, which is at most the data's end,
  // and 16 bytes from the start of a line only when its line feed lies in the data.
  static_assert(kPlainLineReach >= 16 * L::kLanes);
  std::ptrdiff_t stretch = kShortestStretch;
  for (;;) {
    bool pending = false;  // values read by the step before, not yet stored; their room is kept
    typename L::Vec pending_values{};
    AlignedLines<L> lines;
    typename L::Vec values;
    while (out_end - out >= 2 * L::kLanes * kLineRoom && L::Align(line, lines) &&
           (ReadDecimalLines<L>(lines, values) || ReadHexadecimalLines<L>(lines, values))) {
      if (pending) out = L::StoreLines(out, SplitForDigits<L>(pending_values));
      pending = true;
      pending_values = TransformLanes<L>(values, mode);
      line = lines.next;
      stretch = kShortestStretch;
    }
    if (pending) out = L::StoreLines(out, SplitForDigits<L>(pending_values));
    PlainRun at{line, out};
    if (ConvertStretch<L>(at, out_end, stretch, mode)) return at;
    line = at.line;
    out = at.out;
  }
}

// Each call goes kLanes lines at a time from its first line on, or, by the wrapper's choice, takes
// its first lines the SSE4.1 way, as for a stretch, and only then kLanes at a time.
template <typename L>
inline PlainRun ConvertPlainLinesInLanes(const char* line, char* out, const char* const out_end,
                                         ConvertMode mode) {
  if constexpr (L::kFirstStretchOneLineAtATime) {
    const char* const first_end =
        out_end - out > kShortestStretch ? out + kShortestStretch : out_end;
    const PlainRun run = L::OneAtATime(line, out, first_end, mode);
    if (first_end == out_end || first_end - run.out >= kLineRoom) return run;
    line = run.line;
    out = run.out;
  }
  return ConvertLanesAtATime<L>(line, out, out_end, mode);
}
