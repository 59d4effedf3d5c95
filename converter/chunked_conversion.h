#pragma once

#include <cstddef>

#include "converter/line_conversion.h"
#include "converter/line_reader.h"
#include "converter/line_writer.h"

namespace grayconv {

struct ChunkSettings {
  unsigned workers = 1;              // threads that convert chunks, at least one
  std::size_t chunk_size = 1 << 19;  // bytes a chunk holds, up to its last line end, at least
};

// Converts the rest of the input, from what input.UnreadInBlock() holds on, into the output
// using more threads: one reads the input in chunks of whole lines, workers convert the chunks
// side by side, each into a buffer of its own, and the calling thread writes the chunks' lines
// out strictly in input order, in the same blocks as the one-thread loop.
//
// Every effect shows as in the one-thread run: a bad line raises its failure once the lines
// before it are written, and later chunks are dropped; a failed read and the end of the data
// take effect once every line before them is written; a failed write stops all writing. Reads
// ahead of the writing may wait, so the input must be a file whose reads always return.
//
// Returns false, having taken nothing from the input, when the threads cannot be started.
bool ConvertInChunks(LineReader& input, LineWriter& output, ConvertMode mode,
                     const ChunkSettings& settings);

}  // namespace grayconv
