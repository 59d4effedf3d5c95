#include "pipeline/chunked_conversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lines/page_buffer.h"
#include "text/line_syntax.h"

namespace grayconv {
namespace {

// Bytes in memory taken once, at its full size and on a page boundary: no thread allocates while
// the conversion runs.
class FixedBuffer {
 public:
  explicit FixedBuffer(std::size_t capacity)
      : data_(MakePageBuffer(capacity)), capacity_(capacity) {}

  char* data() noexcept { return data_.get() + start_; }
  char* end() noexcept { return data() + size_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t room() const noexcept { return capacity_ - start_ - size_; }
  std::string_view View() const noexcept { return {data_.get() + start_, size_}; }
  void Resize(std::size_t size) noexcept { size_ = size; }
  // The caller has made sure that the bytes fit.
  void Append(std::string_view bytes) noexcept {
    if (!bytes.empty()) std::memcpy(end(), bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Empties the buffer and starts it with `bytes`, placed to end on a page boundary, where the
  // next read lands (see kPageSize): up to a page of the room goes unused before them.
  void StartWith(std::string_view bytes) noexcept {
    start_ = (kPageSize - bytes.size() % kPageSize) % kPageSize;
    size_ = 0;
    Append(bytes);
  }
  void Clear() noexcept { start_ = size_ = 0; }

 private:
  PageBuffer data_;
  std::size_t capacity_;
  std::size_t start_ = 0;  // where the bytes begin
  std::size_t size_ = 0;
};

// Converted lines as a worker collects them, moved in as whole words like the writer's, for as
// long as the buffer has room.
class ConvertedLines {
 public:
  explicit ConvertedLines(FixedBuffer& bytes) noexcept : bytes_(bytes) {}
  bool HasRoomForLine() const noexcept { return bytes_.room() >= DecimalText::kCapacity; }
  void PutLine(const DecimalText& text) noexcept {
    bytes_.Resize(static_cast<std::size_t>(StoreLine(bytes_.end(), text) - bytes_.data()));
  }
  std::span<char> Room() noexcept { return {bytes_.end(), bytes_.room()}; }
  void Commit(const char* end) noexcept {
    bytes_.Resize(static_cast<std::size_t>(end - bytes_.data()));
  }

 private:
  FixedBuffer& bytes_;
};

// How the reading of a chunk ended.
enum class ChunkEnd {
  kMore,      // at a line end, with more to come
  kData,      // at the end of the data, or at a failed read
  kLongLine,  // at a line that does not fit: the chunk is empty, the carried bytes hold its start
};

struct Chunk {
  Chunk(std::size_t lines_capacity, std::size_t converted_capacity)
      : lines(lines_capacity), converted(converted_capacity) {}

  // A chunk being converted is marked so, lest a worker a lap later take it as filled.
  enum class State { Free, Filled, Converting, Converted };
  State state = State::Free;
  FixedBuffer lines;  // whole lines, then LineReader::kPadding NUL bytes
  ChunkEnd end = ChunkEnd::kMore;
  std::exception_ptr read_failure;  // takes effect once the chunk's lines are written
  FixedBuffer converted;
  std::size_t converted_to = 0;  // the bytes of lines converted; the committer does the rest
  std::exception_ptr bad_line;   // converted holds the lines before it
};

}  // namespace

class Pipeline {
 public:
  // Takes every buffer the conversion needs; raises std::bad_alloc when they cannot be had.
  Pipeline(LineReader& input, ConvertMode mode, const ChunkSettings& settings)
      : input_(input),
        mode_(mode),
        kernel_(settings.kernel),
        chunk_size_(std::max<std::size_t>(settings.chunk_size, 1)),
        workers_(std::clamp(settings.workers, 1u, kMaxWorkers)),
        carried_(LinesCapacity()) {
    // Two chunks for each worker keep every worker busy while the calling thread writes.
    const std::size_t count = 2 * workers_ + 2;
    chunks_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Converted lines are seldom more than a third longer than their text; where they are,
      // the committer converts what its worker had no room for.
      chunks_.emplace_back(LinesCapacity(), chunk_size_ + chunk_size_ / 2);
    }
    threads_.reserve(workers_ + 1);
  }

  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool Started() const noexcept { return !threads_.empty(); }

  // Starts the threads; false, with none left running, when the system cannot start them.
  bool Start() noexcept {
    try {
      for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { RunWorker(); });
      // The reader starts last: once it runs, the input is its own.
      threads_.emplace_back([this] { RunReader(); });
      return true;
    } catch (...) {
      Stop();
      return false;
    }
  }

  // Wakes the reader, waiting after a long line, to go on from what the input holds now.
  void Resume() {
    {
      std::lock_guard lock(mutex_);
      resume_ = true;
    }
    chunk_freed_.notify_one();
  }

  // Writes the chunks' lines in order, and raises each chunk's failure at its place.
  ChunksEnded Commit(LineWriter& output) {
    for (;; ++next_to_commit_) {
      Chunk& chunk = chunks_[next_to_commit_ % chunks_.size()];
      {
        std::unique_lock lock(mutex_);
        chunk_converted_.wait(lock,
                              [&] { return chunk.state == Chunk::State::Converted || broken_; });
        if (broken_) std::rethrow_exception(broken_);
      }
      output.PutLines(chunk.converted.View());
      if (chunk.bad_line) std::rethrow_exception(chunk.bad_line);
      ConvertLinesInMemory(chunk.lines.data() + chunk.converted_to, chunk.lines.end(),
                           LastLine::kWhole, mode_, output, kernel_);
      if (chunk.read_failure) std::rethrow_exception(chunk.read_failure);
      const ChunkEnd end = chunk.end;
      {
        std::lock_guard lock(mutex_);
        chunk.state = Chunk::State::Free;
      }
      chunk_freed_.notify_one();
      if (end == ChunkEnd::kData) return ChunksEnded::kDataEnded;
      if (end == ChunkEnd::kLongLine) {
        ++next_to_commit_;
        return ChunksEnded::kLongLine;
      }
    }
  }

  // After Commit returned kLongLine, while the reader waits: hands the start of that line back
  // to the input. Raises std::bad_alloc when it cannot be held.
  void HandBackLongLine() { input_.ResumeLine(carried_.View()); }

  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    chunk_freed_.notify_all();
    chunk_filled_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  // A line end within the chunk size is looked for one block past it, and the bytes carried into
  // a chunk may start up to a page into it.
  std::size_t LinesCapacity() const noexcept {
    return chunk_size_ + LineReader::kBlockSize + LineReader::kPadding + kPageSize;
  }

  // The reader thread: fills the chunks in order with whole lines; the partial line after the
  // last line end of what was read starts the next chunk.
  void RunReader() noexcept {
    try {
      TakeUnreadInBlock();
      for (std::size_t sequence = 0;; ++sequence) {
        Chunk& chunk = chunks_[sequence % chunks_.size()];
        {
          std::unique_lock lock(mutex_);
          chunk_freed_.wait(lock, [&] { return stopping_ || chunk.state == Chunk::State::Free; });
          if (stopping_) return;
        }
        chunk.read_failure = nullptr;
        try {
          chunk.end = FillChunk(chunk.lines);
        } catch (...) {
          // A failed read ends the data here.
          chunk.read_failure = std::current_exception();
          chunk.end = ChunkEnd::kData;
        }
        if (chunk.end == ChunkEnd::kLongLine) {
          std::swap(chunk.lines, carried_);  // the empty buffer for the full one
        } else if (chunk.end == ChunkEnd::kMore || chunk.read_failure) {
          CarryAfterLastLineEnd(chunk.lines);
        }
        std::memset(chunk.lines.end(), 0, LineReader::kPadding);
        {
          std::lock_guard lock(mutex_);
          chunk.state = Chunk::State::Filled;
        }
        chunk_filled_.notify_one();
        if (chunk.end == ChunkEnd::kData) return;
        if (chunk.end == ChunkEnd::kLongLine) {
          // The calling thread reads that line; the input is its own until it wakes us again.
          std::unique_lock lock(mutex_);
          chunk_freed_.wait(lock, [&] { return stopping_ || resume_; });
          if (stopping_) return;
          resume_ = false;
          lock.unlock();
          TakeUnreadInBlock();
        }
      }
    } catch (...) {
      Break(std::current_exception());
    }
  }

  // Starts the next chunk with what the calling thread left unread in its block.
  void TakeUnreadInBlock() noexcept {
    const std::span<const char> unread = input_.UnreadInBlock();
    carried_.Clear();
    carried_.Append({unread.data(), unread.size()});
    input_.Skip(unread.size());
  }

  // Reads blocks after the carried bytes until the chunk holds chunk_size_ bytes and a line end,
  // the data ends, or a line turns out longer than the chunk can hold.
  ChunkEnd FillChunk(FixedBuffer& lines) {
    lines.StartWith(carried_.View());
    carried_.Clear();
    std::size_t searched = 0;  // bytes known to hold no line end
    for (;;) {
      if (lines.size() >= chunk_size_) {
        if (std::memchr(lines.data() + searched, kLineFeed, lines.size() - searched)) {
          return ChunkEnd::kMore;
        }
        searched = lines.size();
      }
      // Room for one more block is kept whatever the carried bytes' place.
      if (lines.size() > chunk_size_) return ChunkEnd::kLongLine;
      const std::size_t got = input_.ReadBlock(lines.end());
      if (got == 0) return ChunkEnd::kData;
      lines.Resize(lines.size() + got);
      if (Stopping()) return ChunkEnd::kMore;
    }
  }

  // Moves the bytes after the last line end into carried_.
  void CarryAfterLastLineEnd(FixedBuffer& lines) noexcept {
    const std::string_view view = lines.View();
    const std::size_t last_lf = view.rfind(kLineFeed);
    const std::size_t keep = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    carried_.Append(view.substr(keep));
    lines.Resize(keep);
  }

  // A worker thread: converts the chunks in order of reading, each chunk on one worker.
  void RunWorker() noexcept {
    try {
      for (;;) {
        Chunk* chunk = nullptr;
        {
          std::unique_lock lock(mutex_);
          chunk_filled_.wait(lock, [&] {
            return stopping_ ||
                   chunks_[next_to_convert_ % chunks_.size()].state == Chunk::State::Filled;
          });
          if (stopping_) return;
          chunk = &chunks_[next_to_convert_++ % chunks_.size()];
          chunk->state = Chunk::State::Converting;
        }
        ConvertChunk(*chunk);
        {
          std::lock_guard lock(mutex_);
          chunk->state = Chunk::State::Converted;
        }
        chunk_converted_.notify_one();
      }
    } catch (...) {
      Break(std::current_exception());
    }
  }

  void ConvertChunk(Chunk& chunk) noexcept {
    chunk.bad_line = nullptr;
    chunk.converted.Resize(0);
    try {
      ConvertedLines converted(chunk.converted);
      char* const stop = ConvertLinesInMemory(chunk.lines.data(), chunk.lines.end(),
                                              LastLine::kWhole, mode_, converted, kernel_);
      chunk.converted_to = static_cast<std::size_t>(stop - chunk.lines.data());
    } catch (...) {
      chunk.bad_line = std::current_exception();
    }
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Should anything outside a chunk's own work fail in a thread, the run stops with that failure
  // instead of the process ending.
  void Break(std::exception_ptr failure) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (!broken_) broken_ = std::move(failure);
      stopping_ = true;
    }
    chunk_freed_.notify_all();
    chunk_filled_.notify_all();
    chunk_converted_.notify_all();
  }

  LineReader& input_;
  const ConvertMode mode_;
  const PlainLinesKernel kernel_;
  const std::size_t chunk_size_;
  const unsigned workers_;
  FixedBuffer carried_;  // the partial line after a chunk's last line end
  std::vector<Chunk> chunks_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  // Each has one kind of waiter, and any one waiter can act on what is announced: the reader on
  // a freed chunk or the resume, a worker on a filled chunk, the committer on a converted one.
  // So one is woken, not all: a wake-up costs a system call and often a processor's interrupt,
  // and workers woken in vain cost the thread that woke them that much. Only stopping wakes all.
  std::condition_variable chunk_freed_;
  std::condition_variable chunk_filled_;
  std::condition_variable chunk_converted_;
  bool stopping_ = false;
  bool resume_ = false;  // the reader may go on after a long line
  std::exception_ptr broken_;
  std::size_t next_to_convert_ = 0;
  std::size_t next_to_commit_ = 0;
};

ChunkedConversion::ChunkedConversion(LineReader& input, ConvertMode mode,
                                     const ChunkSettings& settings)
    : pipeline_(std::make_unique<Pipeline>(input, mode, settings)) {}

ChunkedConversion::~ChunkedConversion() = default;
ChunkedConversion::ChunkedConversion(ChunkedConversion&&) noexcept = default;
ChunkedConversion& ChunkedConversion::operator=(ChunkedConversion&&) noexcept = default;

ChunksEnded ChunkedConversion::Convert(LineWriter& output) {
  if (!pipeline_->Started()) {
    if (!pipeline_->Start()) return ChunksEnded::kNotStarted;
  } else {
    pipeline_->Resume();
  }
  const ChunksEnded ended = pipeline_->Commit(output);
  if (ended == ChunksEnded::kLongLine) pipeline_->HandBackLongLine();
  return ended;
}

}  // namespace grayconv
