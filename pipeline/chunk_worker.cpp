/*
 * Takes chunks from the ring until it stops, converting each in one or more buffers full.
 */
#include "pipeline/chunk_worker.h"

#include <exception>

#include "lines/line_conversion.h"

namespace grayconv {

void ChunkWorker::Run(ChunkRing& ring) const noexcept {
  try {
    for (;;) {
      Chunk* const chunk = ring.NextToConvert();
      if (chunk == nullptr || !Convert(*chunk, ring)) return;
      ring.PassConverted(*chunk);
    }
  } catch (...) {
    ring.Break(std::current_exception());
  }
}

bool ChunkWorker::Convert(Chunk& chunk, ChunkRing& ring) const {
  char* at = chunk.lines.data();
  char* const end = chunk.lines.end();
  for (;;) {
    // On a second round PassPart has returned true, so the committer is done with these bytes.
    chunk.converted.Resize(0);
    try {
      ConvertedLines converted(chunk.converted);
      at = ConvertLinesInMemory(at, end, LastLine::kWhole, mode_, converted, kernel_);
    } catch (...) {
      chunk.failure = std::current_exception();
      return true;
    }
    // Short of the end, the buffer ran out of room, and the next round resumes from here.
    if (at == end) return true;
    if (!ring.PassPart(chunk)) return false;
  }
}

}  // namespace grayconv
