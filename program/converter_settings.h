#pragma once

#include <cstddef>
#include <optional>

#include "kernels/plain_lines.h"
#include "pipeline/chunked_conversion.h"

namespace grayconv {

// How a run shares its work between threads. Not a user's choice: the command line stays three
// arguments; tests and benchmarks set it.
struct ConverterSettings {
  // The threads that convert chunks of a large input; 0 keeps the whole run on the calling
  // thread. Unset: one for each processor the process may use, up to kMaxWorkers, and none
  // where it may use only one.
  std::optional<unsigned> workers;
  std::size_t chunk_size = ChunkSettings{}.chunk_size;
  // Blocks the calling thread converts alone before the chunks take over, so that a small input
  // never starts a thread.
  std::size_t blocks_before_chunks = 16;
  // What converts plain lines: the processor's fastest, unless a test or benchmark holds another
  // to the same runs.
  PlainLinesKernel kernel = ChosenPlainLinesKernel();
};

}  // namespace grayconv
