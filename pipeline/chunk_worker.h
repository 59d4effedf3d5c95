#pragma once

#include "gray/gray_code.h"
#include "kernels/plain_lines.h"
#include "pipeline/chunk.h"
#include "pipeline/chunk_ring.h"

namespace grayconv {

// What every worker thread does: converts chunks in reading order, each chunk on one worker, into
// the chunk's own buffer. Converted lines seldom outgrow their text by much, but where a chunk's
// do not fit its buffer, the worker hands them to the committer a buffer full at a time, waiting
// for each to be written before it goes on.
class ChunkWorker {
 public:
  ChunkWorker(ConvertMode mode, PlainLinesKernel kernel) noexcept : mode_(mode), kernel_(kernel) {}

  // A worker thread's work, until the run stops.
  void Run(ChunkRing& ring) const noexcept;

 private:
  // Converts the chunk's lines; false once the run stops. A bad line is the chunk's failure,
  // with the lines before it converted.
  bool Convert(Chunk& chunk, ChunkRing& ring) const;

  const ConvertMode mode_;
  const PlainLinesKernel kernel_;
};

}  // namespace grayconv
