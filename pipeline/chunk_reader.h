#pragma once

#include <cstddef>

#include "lines/line_reader.h"
#include "pipeline/chunk.h"
#include "pipeline/chunk_ring.h"
#include "pipeline/fixed_buffer.h"
#include "pipeline/long_lines.h"

namespace grayconv {

// The thread that reads the input, from what input.UnreadInBlock() holds on to the end of the
// data, in chunks of whole lines: each chunk is read until it holds the chunk size and a line
// end, then cut after its last line end, and the partial line after that starts the next. A line
// too long for a chunk goes to LongLines, and the rest of the block it ends in starts the next
// chunk.
class ChunkReader {
 public:
  // Raises std::bad_alloc when the buffer for the partial line cannot be had.
  ChunkReader(LineReader& input, ConvertMode mode, std::size_t chunk_size,
              std::size_t lines_capacity);

  // The thread's work: fills the ring's chunks in order until the data ends or the run stops.
  void Run(ChunkRing& ring) noexcept;

 private:
  // How the reading of a chunk ended.
  enum class End {
    kMore,      // at a line end, with more to come
    kData,      // at the end of the data, or at a failed read
    kLongLine,  // at a line that does not fit: the chunk holds its start and nothing else
  };

  // Fills the chunk's lines; a failed read ends the data there and is the chunk's failure.
  End Read(Chunk& chunk, ChunkRing& ring) noexcept;
  End FillLines(FixedBuffer& lines, ChunkRing& ring);
  void CarryAfterLastLineEnd(FixedBuffer& lines) noexcept;
  void TakeUnreadInBlock() noexcept;

  LineReader& input_;
  LongLines long_lines_;
  const std::size_t chunk_size_;
  FixedBuffer carried_;  // the partial line after a chunk's last line end
};

}  // namespace grayconv
