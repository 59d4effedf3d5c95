#include "pipeline/chunk_ring.h"

#include <utility>

namespace grayconv {

ChunkRing::ChunkRing(std::size_t count, std::size_t lines_capacity,
                     std::size_t converted_capacity) {
  chunks_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) chunks_.emplace_back(lines_capacity, converted_capacity);
}

Chunk* ChunkRing::NextToFill() {
  Chunk& chunk = At(next_to_fill_);
  std::unique_lock lock(mutex_);
  chunk_freed_.wait(lock, [&] { return stopping_ || chunk.state == Chunk::State::Free; });
  if (stopping_) return nullptr;
  return &chunk;
}

void ChunkRing::Pass(Chunk& chunk, Next next) {
  bool wake = true;
  {
    std::lock_guard lock(mutex_);
    chunk.sequence = next_to_fill_++;
    chunk.state = next == Next::Worker ? Chunk::State::Filled : Chunk::State::Converted;
    ++passed_;
    // A worker that is converting comes to this chunk itself (see NextToConvert).
    if (next == Next::Worker) wake = converting_ == 0;
  }
  // Workers come to a chunk that needs none when the next one is passed to them.
  if (wake) (next == Next::Worker ? chunk_filled_ : chunk_converted_).notify_one();
}

Chunk* ChunkRing::NextToConvert() {
  std::unique_lock lock(mutex_);
  for (;;) {
    chunk_filled_.wait(lock, [&] { return stopping_ || next_to_convert_ < passed_; });
    if (stopping_) return nullptr;
    const std::size_t sequence = next_to_convert_++;
    Chunk& chunk = At(sequence);
    // A chunk the reader converted may have gone round already; the one here is then a later
    // one, which the workers come to in its turn.
    if (chunk.sequence == sequence && chunk.state == Chunk::State::Filled) {
      chunk.state = Chunk::State::Converting;
      ++converting_;
      // More chunks wait than this worker takes: another one helps.
      const bool more = next_to_convert_ < passed_;
      lock.unlock();
      if (more) chunk_filled_.notify_one();
      return &chunk;
    }
  }
}

void ChunkRing::PassConverted(Chunk& chunk) {
  {
    std::lock_guard lock(mutex_);
    chunk.state = Chunk::State::Converted;
    --converting_;
  }
  chunk_converted_.notify_one();
}

bool ChunkRing::PassPart(Chunk& chunk) {
  SetState(chunk, Chunk::State::PartConverted);
  chunk_converted_.notify_one();
  std::unique_lock lock(mutex_);
  part_written_.wait(lock, [&] { return stopping_ || chunk.state == Chunk::State::Converting; });
  return !stopping_;
}

ChunkRing::ToCommit ChunkRing::NextToCommit() {
  Chunk& chunk = At(next_to_commit_);
  std::unique_lock lock(mutex_);
  chunk_converted_.wait(lock, [&] {
    return broken_ || chunk.state == Chunk::State::Converted ||
           chunk.state == Chunk::State::PartConverted;
  });
  if (broken_) std::rethrow_exception(broken_);
  return {chunk, chunk.state == Chunk::State::PartConverted};
}

void ChunkRing::PartWritten(Chunk& chunk) {
  SetState(chunk, Chunk::State::Converting);
  part_written_.notify_all();
}

void ChunkRing::Written(Chunk& chunk) {
  SetState(chunk, Chunk::State::Free);
  ++next_to_commit_;
  chunk_freed_.notify_one();
}

void ChunkRing::SetState(Chunk& chunk, Chunk::State state) {
  std::lock_guard lock(mutex_);
  chunk.state = state;
}

void ChunkRing::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  chunk_freed_.notify_all();
  chunk_filled_.notify_all();
  chunk_converted_.notify_all();
  part_written_.notify_all();
}

void ChunkRing::Break(std::exception_ptr failure) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!broken_) broken_ = std::move(failure);
  }
  Stop();
}

}  // namespace grayconv
