#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "lines/page_buffer.h"

namespace grayconv {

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

}  // namespace grayconv
