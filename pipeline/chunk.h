#pragma once

#include <cstddef>
#include <exception>
#include <limits>
#include <span>

#include "pipeline/fixed_buffer.h"
#include "text/number_text.h"

namespace grayconv {

// A piece of the input, whole lines, and what they convert to, as it goes round the stages (see
// ChunkRing). Each field belongs to the stage that holds the chunk.
struct Chunk {
  Chunk(std::size_t lines_capacity, std::size_t converted_capacity)
      : lines(lines_capacity), converted(converted_capacity) {}

  enum class State {
    Free,           // the reader's to fill
    Filled,         // lines for a worker
    Converting,     // a worker's
    PartConverted,  // converted lines for the committer, and more after them
    Converted,      // the last converted lines for the committer
  };
  static constexpr std::size_t kNoSequence = std::numeric_limits<std::size_t>::max();

  State state = State::Free;
  std::size_t sequence = kNoSequence;  // its place in reading order, set as the reader passes it on
  FixedBuffer lines;                   // whole lines, then LineReader::kPadding NUL bytes
  bool last = false;                   // the data ends with it
  FixedBuffer converted;
  // Takes effect once the converted lines are written: a bad line (the lines before it are
  // converted), a failed read (every line before it is), or a long line that could not be held.
  std::exception_ptr failure;
};

// Converted lines as they collect in a chunk, moved in as whole words like the writer's, for as
// long as the buffer has room.
class ConvertedLines {
 public:
  explicit ConvertedLines(FixedBuffer& bytes) noexcept : bytes_(bytes) {}
  bool HasRoomForLine() const noexcept { return bytes_.room() >= DecimalText::kCapacity; }
  void PutLine(const DecimalText& text) noexcept {
    bytes_.Resize(static_cast<std::size_t>(StoreLine(bytes_.end(), text) - bytes_.data()));
  }
  std::span<char> Room() noexcept { return {bytes_.end(), bytes_.room()}; }
  void Commit(const char* end) noexcept {
    bytes_.Resize(static_cast<std::size_t>(end - bytes_.data()));
  }

 private:
  FixedBuffer& bytes_;
};

}  // namespace grayconv
