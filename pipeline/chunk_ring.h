#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "pipeline/chunk.h"

namespace grayconv {

// The chunks and every hand-over between the threads that work on them. Each chunk goes round:
// the reader fills it, a worker converts it (unless the reader has, as for a long line), the
// committer writes it out and frees it for the reader again, every stage in reading order. A
// chunk is one stage's at a time and passes on under the lock here, which is all that orders the
// stages' work on its bytes.
class ChunkRing {
 public:
  // Raises std::bad_alloc when the buffers cannot be had.
  ChunkRing(std::size_t count, std::size_t lines_capacity, std::size_t converted_capacity);
  ChunkRing(const ChunkRing&) = delete;
  ChunkRing& operator=(const ChunkRing&) = delete;

  // The reader's side: the next chunk to fill, once it is free; null once the run stops.
  Chunk* NextToFill();
  // Hands the filled chunk on: to a worker, or to the committer when it holds its converted
  // lines already.
  enum class Next { Worker, Committer };
  void Pass(Chunk& chunk, Next next);

  // A worker's side: the next chunk in reading order for a worker; null once the run stops.
  Chunk* NextToConvert();
  // Hands the converted lines in chunk.converted to the committer: the last ones, or a part that
  // filled the buffer, which the worker may refill once this returns true (false: the run stops).
  void PassConverted(Chunk& chunk);
  bool PassPart(Chunk& chunk);

  // The committer's side: the next chunk in reading order with converted lines to write, and
  // whether more are to come; raises the failure that broke the run. Once the lines are written,
  // PartWritten gives the buffer back to the worker, Written the chunk to the reader.
  struct ToCommit {
    Chunk& chunk;
    bool part;
  };
  ToCommit NextToCommit();
  void PartWritten(Chunk& chunk);
  void Written(Chunk& chunk);

  // Read without the lock, as often as the reader reads a block.
  bool Stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
  // Wakes every stage to end.
  void Stop() noexcept;
  // Should anything outside a chunk's own work fail in a thread, the run stops with that failure
  // instead of the process ending.
  void Break(std::exception_ptr failure) noexcept;

 private:
  Chunk& At(std::size_t sequence) noexcept { return chunks_[sequence % chunks_.size()]; }
  void SetState(Chunk& chunk, Chunk::State state);

  std::vector<Chunk> chunks_;
  std::mutex mutex_;
  // Each has one kind of waiter, and any one waiter can act on what is announced: the reader on
  // a freed chunk, a worker on a filled one, the committer on converted lines. So one is woken,
  // not all: a wake-up costs a system call and often a processor's interrupt, and workers woken
  // in vain cost the thread that woke them that much. Only a part written, which one worker of
  // several may wait for, and stopping wake all. The reader wakes a worker only when none is
  // converting: one that is comes back for the chunk itself, and wakes another when it finds
  // more chunks waiting, so the wake-ups are the workers' cost, not the reader's.
  std::condition_variable chunk_freed_;
  std::condition_variable chunk_filled_;
  std::condition_variable chunk_converted_;
  std::condition_variable part_written_;
  std::atomic<bool> stopping_ = false;  // written under the lock
  std::exception_ptr broken_;
  std::size_t next_to_fill_ = 0;
  std::size_t passed_ = 0;  // chunks the reader has passed on
  std::size_t next_to_convert_ = 0;
  unsigned converting_ = 0;  // workers between taking a chunk and passing its last lines on
  std::size_t next_to_commit_ = 0;
};

}  // namespace grayconv
