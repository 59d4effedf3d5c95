#include "pipeline/chunked_conversion.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "lines/page_buffer.h"
#include "pipeline/chunk_committer.h"
#include "pipeline/chunk_reader.h"
#include "pipeline/chunk_ring.h"
#include "pipeline/chunk_worker.h"

namespace grayconv {
namespace {

// A line end within the chunk size is looked for one block past it, and the bytes carried into
// a chunk may start up to a page into it.
std::size_t LinesCapacity(std::size_t chunk_size) noexcept {
  return chunk_size + LineReader::kBlockSize + LineReader::kPadding + kPageSize;
}

// Converted lines are seldom more than a third longer than their text; where they are, the
// worker hands them on a buffer full at a time. A page at least, so that a line always fits.
std::size_t ConvertedCapacity(std::size_t chunk_size) noexcept {
  return std::max(chunk_size + chunk_size / 2, kPageSize);
}

}  // namespace

// The stages and the threads that run them.
class Pipeline {
 public:
  Pipeline(Platform& platform, LineReader& input, ConvertMode mode, const ChunkSettings& settings)
      : platform_(platform),
        workers_(std::clamp(settings.workers, 1u, kMaxWorkers)),
        chunk_size_(std::max<std::size_t>(settings.chunk_size, 1)),
        // Two chunks for each worker keep every worker busy while the calling thread writes.
        ring_(2 * workers_ + 2, LinesCapacity(chunk_size_), ConvertedCapacity(chunk_size_)),
        reader_(input, mode, chunk_size_, LinesCapacity(chunk_size_)),
        worker_(mode, settings.kernel),
        committer_(ring_) {
    threads_.reserve(workers_ + 1);
  }
  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the threads; false, with none left running, when the system cannot start them.
  // The threads start with the signals held, and hold them for as long as they run: a signal
  // that ends the run takes effect in the calling thread, between its writes, so that no room
  // reserved for a write is ever left past the output's end.
  bool Start() noexcept {
    platform_.HoldSignals();
    try {
      for (unsigned i = 0; i < workers_; ++i) {
        threads_.emplace_back([this] { worker_.Run(ring_); });
      }
      // The reader starts last: once it runs, the input is its own.
      threads_.emplace_back([this] { reader_.Run(ring_); });
    } catch (...) {
      platform_.ReleaseSignals();
      Stop();
      return false;
    }
    platform_.ReleaseSignals();
    return true;
  }

  void Commit(LineWriter& output) { committer_.Commit(output); }

 private:
  void Stop() noexcept {
    ring_.Stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  Platform& platform_;
  const unsigned workers_;
  const std::size_t chunk_size_;
  ChunkRing ring_;
  ChunkReader reader_;
  const ChunkWorker worker_;
  ChunkCommitter committer_;
  std::vector<std::thread> threads_;
};

ChunkedConversion::ChunkedConversion(Platform& platform, LineReader& input, ConvertMode mode,
                                     const ChunkSettings& settings)
    : pipeline_(std::make_unique<Pipeline>(platform, input, mode, settings)) {}

ChunkedConversion::~ChunkedConversion() = default;
ChunkedConversion::ChunkedConversion(ChunkedConversion&&) noexcept = default;
ChunkedConversion& ChunkedConversion::operator=(ChunkedConversion&&) noexcept = default;

bool ChunkedConversion::Convert(LineWriter& output) {
  if (!pipeline_->Start()) return false;
  pipeline_->Commit(output);
  return true;
}

}  // namespace grayconv
