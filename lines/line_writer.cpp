#include "lines/line_writer.h"

#include <algorithm>
#include <cstring>

#include "failures/failures.h"
#include "platform/error_codes.h"
#include "text/line_syntax.h"

namespace grayconv {

LineWriter::LineWriter(Platform& platform)
    : platform_(platform), buffer_(MakePageBuffer(kBlockSize)) {}

LineWriter::~LineWriter() {
  if (!open_) return;
  // After a failure the output holds the converted text that had gone out in whole 128-byte
  // blocks before it, and not the partial block after them, so that scripts can rely on what a
  // failed run leaves: the start of the full output, ending where one of its 128-byte blocks ends
  // (unless the system cut a write short). The large buffer is only for speed, so the failure
  // path writes out those same whole blocks and drops the partial tail.
  if (!write_failed_) {
    const std::size_t whole_units = pending_ - pending_ % kReleaseUnit;
    if (whole_units != 0) platform_.Write(file_, {buffer_.get(), whole_units});
  }
  platform_.Close(file_);
}

int LineWriter::CreateOutput(const std::string& path) {
  const OpenResult created = platform_.CreateForWriting(path);
  if (created.code != 0) return created.code;
  const FileKind kind = platform_.KindOf(created.handle);
  if (kind == FileKind::Unknown) {
    platform_.Close(created.handle);
    return error_code::kUnknownFileKind;
  }
  file_ = created.handle;
  open_ = true;
  line_by_line_ = kind == FileKind::Character;
  // Only writes into reserved room hold the signals: a write to a pipe may wait for as long as
  // its reader does, and a signal must still end the run meanwhile.
  reserving_ = !line_by_line_ && platform_.ReservesRoom(file_);
  return 0;
}

void LineWriter::PutLine(std::string_view text) {
  // Most lines fit in the buffer without filling it: one copy and done.
  if (pending_ + text.size() + kOutputLineEnd.size() < kBlockSize) {
    std::memcpy(buffer_.get() + pending_, text.data(), text.size());
    pending_ += text.size();
    std::memcpy(buffer_.get() + pending_, kOutputLineEnd.data(), kOutputLineEnd.size());
    pending_ += kOutputLineEnd.size();
  } else {
    Append(text);
    Append(kOutputLineEnd);
  }
  EndLine();
}

void LineWriter::PutLine(const DecimalText& text) {
  // All the words go in, and only the characters count: the rest is overwritten next.
  if (pending_ + DecimalText::kCapacity < kBlockSize) [[likely]] {
    char* const at = buffer_.get() + pending_;
    pending_ += static_cast<std::size_t>(StoreLine(at, text) - at);
    EndLine();
  } else {
    PutLineAtBlockEnd(text.Word(0), text.Word(1), text.View().size());
  }
}

// Takes the text's words by value: had the text itself been passed, every line's text would be
// kept in memory for this rare path, instead of in registers, and moved there and back.
[[gnu::noinline]] void LineWriter::PutLineAtBlockEnd(std::uint64_t first, std::uint64_t second,
                                                     std::size_t length) {
  const std::uint64_t words[] = {first, second};
  char characters[sizeof words];
  std::memcpy(characters, words, sizeof words);
  PutLine(std::string_view(characters, length));
}

void LineWriter::EndLine() {
  if (line_by_line_ && pending_ != 0) WriteOut();
}

void LineWriter::PutLines(std::string_view lines) {
  Append(lines);
  EndLine();
}

void LineWriter::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    // Whole blocks that need no company go out from where they lie, as the same writes.
    if (pending_ == 0 && bytes.size() >= kBlockSize) {
      WriteOut(bytes.substr(0, kBlockSize));
      bytes.remove_prefix(kBlockSize);
      continue;
    }
    const std::size_t taken = std::min(bytes.size(), kBlockSize - pending_);
    std::memcpy(buffer_.get() + pending_, bytes.data(), taken);
    pending_ += taken;
    bytes.remove_prefix(taken);
    if (pending_ == kBlockSize) WriteOut();
  }
}

void LineWriter::WriteOut() {
  WriteOut({buffer_.get(), pending_});
  pending_ = 0;
}

// Kept out of line: a failed write is raised from this one place, so its report shows the same
// address whether the bytes went out from the buffer or straight from where they lay.
// Room reserved for a block lies past the file's end until the write fills it, so the signals
// that end the process wait meanwhile; also after a failed reservation, which may have made part
// of the room. Once reserving fails, the platform has shown that it does not reserve for this
// file, or cannot now: the writes go on as without, and no more is asked.
[[gnu::noinline]] void LineWriter::WriteOut(std::string_view bytes) {
  const bool held = reserving_;
  if (held) {
    platform_.HoldSignals();
    if (platform_.Reserve(file_, bytes.size()) != error_code::kNone) reserving_ = false;
  }
  const int code = platform_.Write(file_, bytes);
  if (held) platform_.ReleaseSignals();
  if (code != 0) {
    write_failed_ = true;
    RaiseInOutError(code);
  }
}

void LineWriter::CloseOutput() {
  if (pending_ != 0) WriteOut();
  open_ = false;
  if (const int code = platform_.Close(file_); code != 0) RaiseInOutError(code);
}

}  // namespace grayconv
