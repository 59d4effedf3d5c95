#include "lines/line_reader.h"

#include <bit>
#include <cstring>

#include "failures/failures.h"
#include "text/line_syntax.h"

namespace grayconv {
LineReader::LineReader(Platform& platform)
    : platform_(platform), buffer_(MakePageBuffer(kBlockSize + kPadding)) {
  std::memset(buffer_.get(), 0, kPadding);
}

LineReader::~LineReader() {
  if (open_) platform_.Close(file_);
}

int LineReader::OpenInput(const std::string& path) {
  const OpenResult opened = platform_.OpenForReading(path);
  if (opened.code != 0) return opened.code;
  file_ = opened.handle;
  open_ = true;
  kind_ = platform_.KindOf(file_);
  return 0;
}

// Kept out of line: a failed read is raised from this one place, so its report shows the same
// address whichever loop reads.
[[gnu::noinline]] std::size_t LineReader::ReadBlock(char* into) {
  if (data_ended_) return 0;
  const ReadResult read = platform_.Read(file_, {into, kBlockSize});
  if (read.code != 0) RaiseInOutError(read.code);
  ++blocks_read_;
  std::size_t filled = read.bytes;
  if (const void* stop = std::memchr(into, kEndOfData, filled)) {
    filled = static_cast<std::size_t>(static_cast<const char*>(stop) - into);
    data_ended_ = true;
  }
  if (filled == 0) data_ended_ = true;
  return filled;
}

bool LineReader::FillBuffer() {
  position_ = 0;
  filled_ = ReadBlock(buffer_.get());
  // Stops a reader of lines in place at the end of the data, however far it reads ahead.
  std::memset(buffer_.get() + filled_, 0, kPadding);
  return filled_ != 0;
}

std::string_view LineReader::NextLine() { return *ReadLine(false, nullptr); }

std::optional<std::string_view> LineReader::NextLineFrom(std::string_view start,
                                                         const std::function<bool()>& stop) {
  assembled_.clear();
  Assemble(start);
  return ReadLine(true, &stop);
}

std::optional<std::string_view> LineReader::ReadLine(bool assembling,
                                                     const std::function<bool()>* stop) {
  for (;;) {
    if (position_ == filled_) {
      if (stop != nullptr && (*stop)()) return std::nullopt;
      if (!FillBuffer()) return assembling ? assembled_ : std::string_view();
    }
    char* const start = buffer_.get() + position_;
    const std::size_t available = filled_ - position_;
    const auto* const lf = static_cast<const char*>(std::memchr(start, kLineFeed, available));
    const std::size_t length = lf ? static_cast<std::size_t>(lf - start) : available;
    position_ += length + (lf ? 1 : 0);

    // The usual line lies whole in the buffer.
    if (lf && !assembling) return LineText(start, length);
    const std::string_view piece(start, length);
    if (!assembling) {
      assembled_.clear();
      assembling = true;
    }
    Assemble(piece);
    if (lf) return assembled_;
  }
}

void LineReader::Assemble(std::string_view piece) {
  // Grown to powers of two, so that the largest allocation a line needs depends only on its
  // length, not on the pieces it came in: a line that starts with a chunk's worth in one piece
  // needs no more memory than one read here block by block.
  if (const std::size_t needed = assembled_.size() + piece.size(); needed > assembled_.capacity()) {
    assembled_.reserve(std::bit_ceil(needed + 1) - 1);
  }
  AppendWithoutCarriageReturns(assembled_, piece);
}

bool LineReader::Exhausted() { return position_ == filled_ && !FillBuffer(); }

void LineReader::CloseInput() {
  open_ = false;
  if (const int code = platform_.Close(file_); code != 0) RaiseInOutError(code);
}

}  // namespace grayconv
