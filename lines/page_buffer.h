#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace grayconv {

// The system copies file data between its cache and a buffer fastest when the buffer lies at the
// same offset within a page as the file position, and reads and writes go in whole blocks from
// a file's start: so every buffer that a read fills or a write empties starts on a page
// boundary, where the copy needs no realignment. 4 KiB is the smallest page of the machines this
// runs on, and every larger page is a multiple of it.
inline constexpr std::size_t kPageSize = 4096;

struct PageBufferDelete {
  void operator()(char* bytes) const noexcept {
    ::operator delete[](bytes, std::align_val_t{kPageSize});
  }
};
using PageBuffer = std::unique_ptr<char[], PageBufferDelete>;

// Uninitialised bytes starting on a page boundary. Raises std::bad_alloc when they cannot be had.
inline PageBuffer MakePageBuffer(std::size_t size) {
  return PageBuffer(static_cast<char*>(::operator new[](size, std::align_val_t{kPageSize})));
}

}  // namespace grayconv
