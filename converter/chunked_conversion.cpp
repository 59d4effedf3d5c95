#include "converter/chunked_conversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "converter/line_syntax.h"

namespace grayconv {
namespace {

// A buffer that keeps its memory from use to use, so that only a chunk larger than any before it
// allocates.
class Bytes {
 public:
  char* data() noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t room() const noexcept { return capacity_ - size_; }
  std::string_view View() const noexcept { return {data_.get(), size_}; }
  void Resize(std::size_t size) noexcept { size_ = size; }
  // Makes room for at least `more` bytes after the current ones, keeping them.
  void Reserve(std::size_t more) {
    if (room() >= more) return;
    const std::size_t capacity = std::max(capacity_ * 2, size_ + more);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Converted lines as a worker collects them, moved in as whole words like the writer's.
class ConvertedLines {
 public:
  explicit ConvertedLines(Bytes& bytes) : bytes_(bytes) {}
  void PutLine(const DecimalText& text) {
    if (bytes_.room() < DecimalText::kCapacity) bytes_.Reserve(DecimalText::kCapacity);
    char* const at = bytes_.data() + bytes_.size();
    bytes_.Resize(bytes_.size() + static_cast<std::size_t>(StoreLine(at, text) - at));
  }

 private:
  Bytes& bytes_;
};

// Converts whole lines lying in memory, padded as ReadPlainLine needs; the last line may lack
// its line end only where the data ends. Plain lines are read in place, the others the general
// way, exactly as the one-thread loop reads them. Raises EConvertError at a bad line, when the
// output holds the lines before it.
void ConvertLinesInMemory(std::string_view lines, ConvertMode mode, ConvertedLines& output,
                          std::string& scratch) {
  const char* at = lines.data();
  const char* const end = at + lines.size();
  while ((at = ConvertPlainLines(at, mode, output)) != end) {
    const auto* const lf =
        static_cast<const char*>(std::memchr(at, kLineFeed, static_cast<std::size_t>(end - at)));
    const char* const line_end = lf ? lf : end;
    const std::string_view text = LineText({at, static_cast<std::size_t>(line_end - at)}, scratch);
    output.PutLine(FormatInteger(Transform(ParseInteger(text), mode)));
    at = lf ? lf + 1 : end;
  }
}

struct Chunk {
  enum class State { Free, Read, Converting, Converted };
  State state = State::Free;
  Bytes lines;  // whole lines, then LineReader::kPadding NUL bytes
  bool last = false;
  std::exception_ptr read_failure;  // takes effect once the chunk's lines are written
  Bytes converted;
  std::exception_ptr bad_line;  // converted holds the lines before it
};

class Pipeline {
 public:
  Pipeline(LineReader& input, ConvertMode mode, const ChunkSettings& settings)
      : input_(input),
        mode_(mode),
        chunk_size_(std::max<std::size_t>(settings.chunk_size, 1)),
        workers_(std::max(settings.workers, 1u)),
        // Two chunks for each worker keep every worker busy while the calling thread writes.
        chunks_(2 * workers_ + 2) {}

  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the threads; false, with none left running, when the system cannot start them.
  bool Start() {
    try {
      for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { Convert(); });
      // The reader starts last: once it runs, the input is its own.
      threads_.emplace_back([this] { Read(); });
      return true;
    } catch (const std::system_error&) {
      Stop();
      return false;
    }
  }

  // Writes the chunks' lines in order, and raises each chunk's failure at its place.
  void Commit(LineWriter& output) {
    for (std::size_t sequence = 0;; ++sequence) {
      Chunk& chunk = chunks_[sequence % chunks_.size()];
      {
        std::unique_lock lock(mutex_);
        converted_.wait(lock, [&] { return chunk.state == Chunk::State::Converted; });
      }
      output.PutLines(chunk.converted.View());
      if (chunk.bad_line) std::rethrow_exception(chunk.bad_line);
      if (chunk.read_failure) std::rethrow_exception(chunk.read_failure);
      const bool last = chunk.last;
      {
        std::lock_guard lock(mutex_);
        chunk.state = Chunk::State::Free;
      }
      freed_.notify_one();
      if (last) return;
    }
  }

 private:
  // The reading thread: fills the chunks in order with whole lines; the partial line after the
  // last line end of what was read starts the next chunk.
  void Read() {
    std::string carry(input_.UnreadInBlock());
    input_.Skip(carry.size());
    for (std::size_t sequence = 0;; ++sequence) {
      Chunk& chunk = chunks_[sequence % chunks_.size()];
      {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return stopping_ || chunk.state == Chunk::State::Free; });
        if (stopping_) return;
      }
      chunk.read_failure = nullptr;
      chunk.last = false;
      try {
        chunk.last = FillChunk(chunk.lines, carry);
      } catch (...) {
        // A failed read (or no memory for a very long line) ends the data here.
        chunk.read_failure = std::current_exception();
        chunk.last = true;
      }
      if (!chunk.last || chunk.read_failure) CutAfterLastLineEnd(chunk.lines, carry);
      std::memset(chunk.lines.data() + chunk.lines.size(), 0, LineReader::kPadding);
      {
        std::lock_guard lock(mutex_);
        chunk.state = Chunk::State::Read;
      }
      read_.notify_all();
      if (chunk.last) return;
    }
  }

  // Reads blocks after the carried bytes until the chunk holds chunk_size_ bytes and a line end,
  // or the data ends; true when it has ended.
  bool FillChunk(Bytes& lines, std::string& carry) {
    lines.Resize(0);
    lines.Reserve(std::max(chunk_size_, carry.size()) + LineReader::kBlockSize +
                  LineReader::kPadding);
    std::memcpy(lines.data(), carry.data(), carry.size());
    lines.Resize(carry.size());
    carry.clear();
    std::size_t searched = 0;  // bytes known to hold no line end
    for (;;) {
      lines.Reserve(LineReader::kBlockSize + LineReader::kPadding);
      const std::size_t got = input_.ReadBlock(lines.data() + lines.size());
      if (got == 0) return true;
      lines.Resize(lines.size() + got);
      if (lines.size() >= chunk_size_) {
        if (std::memchr(lines.data() + searched, kLineFeed, lines.size() - searched)) return false;
        searched = lines.size();
      }
      if (Stopping()) return false;
    }
  }

  // Moves the bytes after the last line end into `carry`.
  static void CutAfterLastLineEnd(Bytes& lines, std::string& carry) {
    const std::string_view view = lines.View();
    const std::size_t last_lf = view.rfind(kLineFeed);
    const std::size_t keep = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    carry.assign(view.substr(keep));
    lines.Resize(keep);
  }

  // A worker: converts the chunks in order of reading, each chunk on one worker.
  void Convert() {
    std::string scratch;
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        read_.wait(lock, [&] {
          return stopping_ ||
                 chunks_[next_to_convert_ % chunks_.size()].state == Chunk::State::Read;
        });
        if (stopping_) return;
        chunk = &chunks_[next_to_convert_++ % chunks_.size()];
        chunk->state = Chunk::State::Converting;
      }
      chunk->bad_line = nullptr;
      chunk->converted.Resize(0);
      try {
        ConvertedLines converted(chunk->converted);
        ConvertLinesInMemory(chunk->lines.View(), mode_, converted, scratch);
      } catch (...) {
        chunk->bad_line = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        chunk->state = Chunk::State::Converted;
      }
      converted_.notify_all();
    }
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    freed_.notify_all();
    read_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  LineReader& input_;
  const ConvertMode mode_;
  const std::size_t chunk_size_;
  const unsigned workers_;
  std::vector<Chunk> chunks_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable freed_;      // a chunk is free for the reader
  std::condition_variable read_;       // a chunk has been read
  std::condition_variable converted_;  // a chunk has been converted
  bool stopping_ = false;
  std::size_t next_to_convert_ = 0;
};

}  // namespace

bool ConvertInChunks(LineReader& input, LineWriter& output, ConvertMode mode,
                     const ChunkSettings& settings) {
  Pipeline pipeline(input, mode, settings);
  if (!pipeline.Start()) return false;
  pipeline.Commit(output);
  return true;
}

}  // namespace grayconv
