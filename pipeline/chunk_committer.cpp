/*
 * Drains the ring into the output, one chunk or part of a chunk at a time.
 */
#include "pipeline/chunk_committer.h"

#include <exception>

namespace grayconv {

void ChunkCommitter::Commit(LineWriter& output) {
  for (;;) {
    const auto [chunk, part] = ring_.NextToCommit();
    output.PutLines(chunk.converted.View());
    if (part) {
      ring_.PartWritten(chunk);
      continue;
    }
    if (chunk.failure) std::rethrow_exception(chunk.failure);
    // Read before Written, after which the reader may already be refilling the chunk.
    const bool last = chunk.last;
    ring_.Written(chunk);
    if (last) return;
  }
}

}  // namespace grayconv
