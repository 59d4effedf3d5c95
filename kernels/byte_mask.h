#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

// A mask of the bytes of a register, or of a window of bytes, with the operations that the lane
// kernel's checks need, each named for what it finds in every 16-byte lane at once.
namespace grayconv {

// One bit a byte, byte i at bit i, in an unsigned word: what the compares of a processor give
// whose masks are bits (a byte's top bit gathered, or a mask register). The lane operations work
// by a carry or a borrow through each lane's bits, so they hold where every lane has what the
// operation expects (a mark, a byte not marked); a kernel checks that before it uses the result.
template <int kBytes>
class ByteMask {
 public:
  using Word =
      std::conditional_t<kBytes == 16, std::uint16_t,
                         std::conditional_t<kBytes == 32, std::uint32_t,
                                            std::conditional_t<kBytes == 64, std::uint64_t, void>>>;
  static constexpr int kLanes = kBytes / 16;

  constexpr ByteMask() = default;
  constexpr explicit ByteMask(Word bits) : bits_(bits) {}
  constexpr Word Bits() const { return bits_; }

  // The bytes of every lane that `lane_bytes` marks, byte i of a lane at bit i.
  static constexpr ByteMask EachLane(std::uint16_t lane_bytes) {
    Word bits = 0;
    for (int lane = 0; lane < kLanes; ++lane)
      bits |= static_cast<Word>(std::uint64_t{lane_bytes} << 16 * lane);
    return ByteMask(bits);
  }
  // The first lengths[i] bytes of lane i, and its byte lengths[i] - 1, for lengths of 1 to 16.
  static constexpr ByteMask LaneStarts(const std::array<unsigned, kLanes>& lengths) {
    std::uint64_t bits = 0;
    for (int lane = 0; lane < kLanes; ++lane)
      bits |= ((std::uint64_t{1} << lengths[lane]) - 1) << 16 * lane;
    return ByteMask(static_cast<Word>(bits));
  }
  static constexpr ByteMask LaneLasts(const std::array<unsigned, kLanes>& lengths) {
    std::uint64_t bits = 0;
    for (int lane = 0; lane < kLanes; ++lane)
      bits |= std::uint64_t{1} << (lengths[lane] - 1 + 16 * lane);
    return ByteMask(static_cast<Word>(bits));
  }
  // Two masks of a window one after the other: this one's bytes, then `next`'s.
  constexpr ByteMask<2 * kBytes> Then(ByteMask next) const {
    using Wide = typename ByteMask<2 * kBytes>::Word;
    return ByteMask<2 * kBytes>(static_cast<Wide>(Wide{bits_} | Wide{next.bits_} << kBytes));
  }

  friend constexpr ByteMask operator&(ByteMask a, ByteMask b) { return Of(a.bits_ & b.bits_); }
  friend constexpr ByteMask operator|(ByteMask a, ByteMask b) { return Of(a.bits_ | b.bits_); }
  friend constexpr ByteMask operator^(ByteMask a, ByteMask b) { return Of(a.bits_ ^ b.bits_); }
  constexpr ByteMask operator~() const { return Of(~bits_); }
  friend constexpr bool operator==(ByteMask a, ByteMask b) = default;
  constexpr bool None() const { return bits_ == 0; }
  // Each mark n bytes on, or n bytes back; a mark may cross into another lane.
  constexpr ByteMask Up(int n) const { return Of(bits_ << n); }
  constexpr ByteMask Down(int n) const { return Of(bits_ >> n); }

  // The first marked byte, kBytes when none is; the mask without it; how many are marked.
  constexpr unsigned First() const { return static_cast<unsigned>(std::countr_zero(bits_)); }
  constexpr ByteMask WithoutFirst() const { return Of(bits_ & (bits_ - 1)); }
  constexpr unsigned Count() const { return static_cast<unsigned>(std::popcount(bits_)); }
  // The first marked byte of `lane` from the lane's start, where the lane has one.
  constexpr unsigned FirstInLane(int lane) const {
    return static_cast<unsigned>(std::countr_zero(static_cast<Word>(bits_ >> 16 * lane)));
  }
  // Whether the byte before byte `at` (0 to kBytes) is marked: never for byte 0.
  constexpr bool MarkedBefore(unsigned at) const {
    return (std::uint64_t{bits_} << 1 >> (at & 63) & 1) != 0;
  }

  // Each lane's first byte not marked, for lanes whose first bytes are marked or not, but not
  // all of them.
  constexpr ByteMask FirstUnmarked() const { return ~*this & Of(bits_ + kLowest); }
  // Each lane's one mark here moved one byte on where `moving` marks it too.
  constexpr ByteMask OnWhere(ByteMask moving) const { return Of(bits_ + moving.bits_); }
  // Each lane's bytes from its one mark here to before its one mark in `end`.
  constexpr ByteMask Until(ByteMask end) const { return Of(end.bits_ - bits_); }
  // Each lane's bytes before its one mark here.
  constexpr ByteMask Before() const { return Of(bits_ - kLowest); }

 private:
  static constexpr auto kLowest = static_cast<Word>(0x0001000100010001u);  // each lane's first
  static constexpr ByteMask Of(auto bits) { return ByteMask(static_cast<Word>(bits)); }
  Word bits_ = 0;
};

}  // namespace grayconv
