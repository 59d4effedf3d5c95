#include "converter/line_reader.h"

#include <cstring>

#include "converter/failures.h"

namespace grayconv {
namespace {

constexpr char kEndOfData = '\x1A';  // Ctrl-Z

// Appends bytes to text, leaving out every CR.
void AppendWithoutCarriageReturns(std::string& text, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find('\r');
    text.append(bytes.substr(0, cr));
    if (cr == std::string_view::npos) return;
    bytes.remove_prefix(cr + 1);
  }
}

// Whether a CR stands before the last byte without an LF after it: one pass over the block,
// sixteen bytes at a time, instead of a search for CRs in every line.
bool HasLoneCarriageReturn(const char* bytes, std::size_t count) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes lone{};
  std::size_t i = 0;
  for (; i + sizeof(Bytes) < count; i += sizeof(Bytes)) {
    Bytes here;
    Bytes next;
    std::memcpy(&here, bytes + i, sizeof here);
    std::memcpy(&next, bytes + i + 1, sizeof next);
    lone |= (here == '\r') & (next != '\n');
  }
  bool found = false;
  for (std::size_t k = 0; k < sizeof(Bytes); ++k) found |= lone[k] != 0;
  for (; i + 1 < count; ++i) found |= bytes[i] == '\r' && bytes[i + 1] != '\n';
  return found;
}

}  // namespace

LineReader::LineReader(Platform& platform)
    : platform_(platform),
      buffer_(std::make_unique_for_overwrite<char[]>(kBlockSize + kPlainLineReach)) {
  std::memset(buffer_.get(), 0, kPlainLineReach);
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
  std::memset(buffer_.get() + filled_, 0, kPlainLineReach);
  lone_cr_in_buffer_.reset();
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
    const auto* const lf = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::string_view piece(start, lf ? static_cast<std::size_t>(lf - start) : available);
    position_ += piece.size() + (lf ? 1 : 0);

    if (lf && !assembling) {
      // The usual line lies whole in the buffer and holds at most the CR of its line end, so
      // it is handed out in place.
      const bool ends_with_cr = !piece.empty() && piece.back() == '\r';
      const std::string_view text = piece.substr(0, piece.size() - (ends_with_cr ? 1 : 0));
      if (!lone_cr_in_buffer_) lone_cr_in_buffer_ = HasLoneCarriageReturn(buffer_.get(), filled_);
      if (!*lone_cr_in_buffer_ || std::memchr(text.data(), '\r', text.size()) == nullptr) {
        return text;
      }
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
