#include "pipeline/chunk_reader.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "text/line_syntax.h"

namespace grayconv {

ChunkReader::ChunkReader(LineReader& input, ConvertMode mode, std::size_t chunk_size,
                         std::size_t lines_capacity)
    : input_(input), long_lines_(input, mode), chunk_size_(chunk_size), carried_(lines_capacity) {}

void ChunkReader::Run(ChunkRing& ring) noexcept {
  try {
    TakeUnreadInBlock();
    for (;;) {
      Chunk* const chunk = ring.NextToFill();
      if (chunk == nullptr) return;
      ChunkRing::Next next = ChunkRing::Next::Worker;
      if (Read(*chunk, ring) == End::kLongLine) {
        long_lines_.Convert(*chunk, ring);
        TakeUnreadInBlock();
        next = ChunkRing::Next::Committer;
      }
      const bool last = chunk->last;
      ring.Pass(*chunk, next);
      if (last) return;
    }
  } catch (...) {
    ring.Break(std::current_exception());
  }
}

ChunkReader::End ChunkReader::Read(Chunk& chunk, ChunkRing& ring) noexcept {
  chunk.failure = nullptr;
  End end = End::kData;
  try {
    end = FillLines(chunk.lines, ring);
  } catch (...) {
    chunk.failure = std::current_exception();
  }
  if (end == End::kMore || chunk.failure) CarryAfterLastLineEnd(chunk.lines);
  std::memset(chunk.lines.end(), 0, LineReader::kPadding);
  chunk.last = end == End::kData;
  return end;
}

// Reads blocks after the carried bytes until the chunk holds chunk_size_ bytes and a line end,
// the data ends, or a line turns out longer than the chunk can hold.
ChunkReader::End ChunkReader::FillLines(FixedBuffer& lines, ChunkRing& ring) {
  lines.StartWith(carried_.View());
  carried_.Clear();
  std::size_t searched = 0;  // bytes known to hold no line end
  for (;;) {
    if (lines.size() >= chunk_size_) {
      if (std::memchr(lines.data() + searched, kLineFeed, lines.size() - searched)) {
        return End::kMore;
      }
      searched = lines.size();
    }
    // Room for one more block is kept whatever the carried bytes' place.
    if (lines.size() > chunk_size_) return End::kLongLine;
    const std::size_t got = input_.ReadBlock(lines.end());
    if (got == 0) return End::kData;
    lines.Resize(lines.size() + got);
    if (ring.Stopping()) return End::kMore;
  }
}

// Moves the bytes after the last line end into carried_.
void ChunkReader::CarryAfterLastLineEnd(FixedBuffer& lines) noexcept {
  const std::string_view view = lines.View();
  const std::size_t last_lf = view.rfind(kLineFeed);
  const std::size_t keep = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  carried_.Append(view.substr(keep));
  lines.Resize(keep);
}

// Starts the next chunk with what is left unread in the input's own block: at the start, what
// the one-thread loop left, and after a long line, what follows it.
void ChunkReader::TakeUnreadInBlock() noexcept {
  const std::span<const char> unread = input_.UnreadInBlock();
  carried_.Clear();
  carried_.Append({unread.data(), unread.size()});
  input_.Skip(unread.size());
}

}  // namespace grayconv
