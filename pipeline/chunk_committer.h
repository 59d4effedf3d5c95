#pragma once

#include "lines/line_writer.h"
#include "pipeline/chunk_ring.h"

namespace grayconv {

// The calling thread's part: writes the chunks' converted lines out strictly in reading order,
// in the same blocks as the one-thread loop, and raises each chunk's failure at its place, once
// every line before it is written.
class ChunkCommitter {
 public:
  explicit ChunkCommitter(ChunkRing& ring) noexcept : ring_(ring) {}

  // Returns once the chunk the data ends with is written.
  void Commit(LineWriter& output);

 private:
  ChunkRing& ring_;
};

}  // namespace grayconv
