#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lines/page_buffer.h"
#include "platform/platform.h"
#include "text/number_text.h"

namespace grayconv {

// The output file, written one line at a time, each line ending with CR LF.
//
// Lines collect in a buffer that goes to the file whenever it is full and at CloseOutput; on a
// character device, such as a terminal, also after every line so that each line shows at once.
class LineWriter {
 public:
  // Failure leaves the output holding whole units of this size, and no partial one.
  static constexpr std::size_t kReleaseUnit = 128;
  // Bytes written to the file at a time; a whole number of release units, and of pages (see
  // kPageSize). Large, since the system's cost of a write call is high beside its cost a byte:
  // the thread that writes is what a run on several threads waits for.
  static constexpr std::size_t kBlockSize = 8192 * kReleaseUnit;
  static_assert(kBlockSize % kPageSize == 0);

  explicit LineWriter(Platform& platform);
  // On the failure path (not closed): writes out the whole release units still buffered, then
  // releases the file. Writes nothing after a failed write.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Creates the file or truncates an existing one. Returns 0 or an error code; raises only
  // std::bad_alloc, when memory runs out.
  // A file whose kind the platform cannot tell is refused with code 105.
  int CreateOutput(const std::string& path);

  // Appends text and CR LF. Raises EInOutError when a write fails.
  void PutLine(std::string_view text);
  // The same for a formatted number, moved as whole words.
  void PutLine(const DecimalText& text);
  // The buffer's free bytes, for lines stored in place, then handed back by Commit with the end
  // of what was stored. Empty when each line goes to the file on its own.
  std::span<char> Room() noexcept {
    return {buffer_.get() + pending_, line_by_line_ ? 0 : kBlockSize - pending_};
  }
  // Takes the lines stored in Room up to `end`: they never fill the buffer to its end, so
  // nothing goes to the file here, and the file gets the same writes as from PutLine.
  void Commit(const char* end) noexcept {
    pending_ = static_cast<std::size_t>(end - buffer_.get());
  }
  // Appends lines converted elsewhere, each already ending with CR LF. They go to the file in
  // the same blocks as line by line.
  void PutLines(std::string_view lines);

  // Whether each line goes to the file as soon as it is complete: on a character device.
  bool WritesLineByLine() const noexcept { return line_by_line_; }

  // Writes out what the buffer holds, then closes the file. Raises EInOutError when either
  // fails; after a failed write-out no close is attempted.
  void CloseOutput();

 private:
  void PutLineAtBlockEnd(std::uint64_t first, std::uint64_t second, std::size_t length);
  void Append(std::string_view bytes);
  void EndLine();
  void WriteOut();
  void WriteOut(std::string_view bytes);

  Platform& platform_;
  FileHandle file_ = -1;
  bool open_ = false;
  bool line_by_line_ = false;
  bool write_failed_ = false;
  bool reserving_ = false;
  PageBuffer buffer_;
  std::size_t pending_ = 0;
};

}  // namespace grayconv
