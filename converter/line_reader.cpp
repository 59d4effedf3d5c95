#include "converter/line_reader.h"

#include <cstring>

#include "converter/failures.h"
#include "converter/line_syntax.h"

namespace grayconv {
namespace {

// Appends bytes to text, leaving out every CR.
void AppendWithoutCarriageReturns(std::string& text, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find(kCarriageReturn);
    text.append(bytes.substr(0, cr));
    if (cr == std::string_view::npos) return;
    bytes.remove_prefix(cr + 1);
  }
}

}  // namespace

LineReader::LineReader(Platform& platform)
    : platform_(platform), buffer_(std::make_unique_for_overwrite<char[]>(kBlockSize + kPadding)) {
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
  return 0;
}

bool LineReader::FillBuffer() {
  if (data_ended_) return false;
  const ReadResult read = platform_.Read(file_, {buffer_.get(), kBlockSize});
  if (read.code != 0) RaiseInOutError(read.code);
  position_ = 0;
  filled_ = read.bytes;
  if (const void* stop = std::memchr(buffer_.get(), kEndOfData, filled_)) {
    filled_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
    data_ended_ = true;
  }
  if (filled_ == 0) data_ended_ = true;
  // Stops a reader of lines in place at the end of the data, however far it reads ahead.
  std::memset(buffer_.get() + filled_, 0, kPadding);
  return filled_ != 0;
}

std::string_view LineReader::NextLine() {
  bool assembling = false;
  for (;;) {
    if (position_ == filled_ && !FillBuffer()) {
      if (assembling) return assembled_;
      return {};
    }
    const char* const start = buffer_.get() + position_;
    const std::size_t available = filled_ - position_;
    const auto* const lf = static_cast<const char*>(std::memchr(start, kLineFeed, available));
    const std::string_view piece(start, lf ? static_cast<std::size_t>(lf - start) : available);
    position_ += piece.size() + (lf ? 1 : 0);

    if (lf && !assembling) {
      // The usual line lies whole in the buffer and holds at most the CR of its line end, so
      // it is handed out in place.
      const std::string_view text =
          piece.substr(0, piece.size() - piece.ends_with(kCarriageReturn));
      if (text.find(kCarriageReturn) == std::string_view::npos) return text;
    }
    if (!assembling) {
      assembled_.clear();
      assembling = true;
    }
    AppendWithoutCarriageReturns(assembled_, piece);
    if (lf) return assembled_;
  }
}

bool LineReader::Exhausted() { return position_ == filled_ && !FillBuffer(); }

void LineReader::CloseInput() {
  open_ = false;
  if (const int code = platform_.Close(file_); code != 0) RaiseInOutError(code);
}

}  // namespace grayconv
