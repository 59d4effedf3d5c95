#pragma once

#include "gray/gray_code.h"
#include "lines/line_reader.h"
#include "pipeline/chunk.h"
#include "pipeline/chunk_ring.h"

namespace grayconv {

// A line too long for a chunk, read whole and converted by the thread that reads the input. It
// is held where the one-thread run holds such a line, in the input's own memory for lines that
// span blocks, grown in the same steps: whichever way a run takes, its largest allocation is the
// same, and a line that one thread cannot hold fails at the same place on more.
class LongLines {
 public:
  LongLines(LineReader& input, ConvertMode mode) noexcept : input_(input), mode_(mode) {}

  // `chunk.lines` holds the start of a line and nothing else, and the input the rest of it. Reads
  // the rest and puts the line converted into chunk.converted, which has room for a line. A bad
  // line, a failed read or a line that cannot be held is the chunk's failure and ends the data.
  // Once the ring stops, the reading stops too, within a block: the run has ended, and the rest
  // of a line of any length is not worth its reads and its memory.
  void Convert(Chunk& chunk, ChunkRing& ring) noexcept;

 private:
  LineReader& input_;
  const ConvertMode mode_;
};

}  // namespace grayconv
