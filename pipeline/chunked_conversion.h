#pragma once

#include <cstddef>
#include <memory>

#include "lines/line_conversion.h"
#include "lines/line_reader.h"
#include "lines/line_writer.h"

namespace grayconv {

// Workers beyond this many no longer make a run faster: one thread reads while another writes,
// and four workers already convert as fast as those two move the bytes (doc/performance.md, the
// threads, has the figures).
inline constexpr unsigned kMaxWorkers = 4;

struct ChunkSettings {
  // Threads that convert chunks, from 1 to kMaxWorkers: 0 counts as 1, and more as kMaxWorkers.
  // A run that is to have no workers does not convert in chunks at all.
  unsigned workers = 1;
  // A chunk is read until it holds this many bytes and a line end, then cut after its last line
  // end. A line longer than this may be read whole apart from the chunks; one as long as this and
  // a block more always is.
  std::size_t chunk_size = 256 * 1024;
  PlainLinesKernel kernel = ChosenPlainLinesKernel();
};

class Pipeline;

// Converts the rest of the input in chunks on more threads: one reads the input in chunks of
// whole lines, workers convert the chunks side by side, each into a buffer of its own, and the
// calling thread writes the chunks' lines out strictly in input order, in the same blocks as the
// one-thread loop. Once it starts, the input is the reading thread's to the end of the data, a
// line too long for a chunk included.
//
// Every buffer is taken when this is made, before any thread starts, and none grows: memory
// stays the same whatever the lines hold, but for a line too long for a chunk, which takes what
// it takes on one thread. Every effect shows as in the one-thread run: a bad line raises its
// failure once the lines before it are written, and later chunks are dropped; a failed read and
// the end of the data take effect once every line before them is written; a failed write stops
// all writing. Reads ahead of the writing may wait, so the input must be a file whose reads
// always return.
class ChunkedConversion {
 public:
  // Takes every buffer; raises std::bad_alloc when they cannot be had. The platform starts the
  // threads without the signals that end the process, which then take effect in the calling
  // thread (see Platform::HoldSignals).
  ChunkedConversion(Platform& platform, LineReader& input, ConvertMode mode,
                    const ChunkSettings& settings);
  // Stops the threads.
  ~ChunkedConversion();
  ChunkedConversion(ChunkedConversion&&) noexcept;
  ChunkedConversion& operator=(ChunkedConversion&&) noexcept;

  // Converts from what input.UnreadInBlock() holds on to the end of the data into the output,
  // and returns true. Returns false, having taken nothing from the input, when the system cannot
  // start the threads.
  [[nodiscard]] bool Convert(LineWriter& output);

 private:
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace grayconv
