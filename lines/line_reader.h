#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lines/page_buffer.h"
#include "platform/platform.h"
#include "text/number_text.h"

namespace grayconv {

// The input file, handed out one line at a time, or block by block to a caller that converts
// lines where they lie.
//
// A line ends at LF or CR LF; any other CR is dropped. The data ends at the end of the file or
// at the first Ctrl-Z byte, whichever comes first; nothing after a Ctrl-Z is ever returned.
class LineReader {
 public:
  // Bytes fetched from the file at a time: whole pages, so that every read of a file on disk
  // but its last starts on a page boundary of the file as well as of memory.
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static_assert(kBlockSize % kPageSize == 0);
  // NUL bytes that follow the data in the block, for the lines read in place, which may be read
  // that far ahead of a line's start.
  static constexpr std::size_t kPadding = kPlainLineReach;

  explicit LineReader(Platform& platform);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens an existing file for reading. Returns 0 or the platform's error code; raises only
  // std::bad_alloc, when memory runs out.
  int OpenInput(const std::string& path);

  // Returns the next line's text without its line end, valid until the next call; empty text
  // once the data is exhausted. Raises EInOutError when a read fails.
  std::string_view NextLine();

  // The unread data of the current block, followed by kPadding NUL bytes, for a caller that
  // reads lines where they lie and may change their bytes. The caller tells with Skip how many
  // bytes it took: whole lines, or all of them once it takes over with ReadBlock.
  std::span<char> UnreadInBlock() noexcept {
    return {buffer_.get() + position_, filled_ - position_};
  }
  void Skip(std::size_t count) noexcept { position_ += count; }

  // For a caller that takes over the rest of the data block by block, once it has taken what
  // UnreadInBlock holds: reads the next block into `into`, which must hold kBlockSize bytes and
  // should start on a page boundary (see kPageSize), and returns its length, cut at a Ctrl-Z; 0
  // once the data has ended. Raises EInOutError when the read fails.
  std::size_t ReadBlock(char* into);

  // For that caller, at a line longer than it holds: `start` is the beginning of a line it read
  // with ReadBlock, the rest of which is still in the file. Returns that line whole, as NextLine
  // does, with the rest of it read from the file, through the same memory as every line that
  // spans blocks; nothing, with the line read part of the way, once `stop`, asked before each
  // block, says so. Raises EInOutError when a read fails, std::bad_alloc when the line cannot
  // be held.
  std::optional<std::string_view> NextLineFrom(std::string_view start,
                                               const std::function<bool()>& stop);

  // Blocks read so far, and the kind of file the input is.
  std::size_t BlocksRead() const noexcept { return blocks_read_; }
  FileKind Kind() const noexcept { return kind_; }

  // Whether no byte of data remains; may read the next block to find out. Raises EInOutError
  // when that read fails.
  bool Exhausted();

  // Raises EInOutError when closing fails.
  void CloseInput();

 private:
  // Reads the next block; false once the data has ended.
  bool FillBuffer();
  // The next line; `assembling` when assembled_ holds its start already. Nothing where `stop`,
  // when given, says so before a block is read.
  std::optional<std::string_view> ReadLine(bool assembling, const std::function<bool()>* stop);
  // Appends a piece of a line that spans blocks to assembled_, without its CRs.
  void Assemble(std::string_view piece);

  Platform& platform_;
  FileHandle file_ = -1;
  bool open_ = false;
  FileKind kind_ = FileKind::Unknown;
  std::size_t blocks_read_ = 0;
  PageBuffer buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool data_ended_ = false;
  // Collects a line that spans blocks; its capacity is kept from line to line, so only a line
  // longer than any before it allocates.
  std::string assembled_;
};

}  // namespace grayconv
