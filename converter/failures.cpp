#include "converter/failures.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace grayconv {
namespace {

// The messages of the error codes that have one of their own; any other code reads
// "I/O error <code>".
std::string_view KnownInOutMessage(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return {};
  }
}

}  // namespace

Exception::Exception(const void* raised_at,
                     std::initializer_list<std::string_view> message_parts) noexcept
    : raised_at_(raised_at) {
  char last = '\0';
  for (const std::string_view part : message_parts) {
    if (part.empty()) continue;
    last = part.back();
    const std::size_t taken = std::min(part.size(), kMessageCapacity - length_);
    std::memcpy(message_ + length_, part.data(), taken);
    length_ += taken;
  }
  message_[length_] = '\0';
  ends_with_full_stop_ = last == '.';
}

EConvertError::EConvertError(std::string_view line_text, const void* raised_at) noexcept
    : Exception(raised_at, {"'", line_text, "' is not a valid integer value"}) {}

InOutMessage::InOutMessage(int code) noexcept {
  const std::string_view known = KnownInOutMessage(code);
  if (!known.empty()) {
    length_ = known.copy(chars_, sizeof chars_);
    return;
  }
  constexpr std::string_view kPrefix = "I/O error ";
  length_ = kPrefix.copy(chars_, sizeof chars_);
  length_ = static_cast<std::size_t>(
      std::to_chars(chars_ + length_, chars_ + sizeof chars_, code).ptr - chars_);
}

EInOutError::EInOutError(int code, const void* raised_at) noexcept
    : Exception(raised_at, {InOutMessage(code).View()}), code_(code) {}

[[gnu::noinline]] void RaiseConvertError(std::string_view line_text) {
  // Level 0 is this function's own return address; if inlined, it would be the enclosing
  // function's.
  throw EConvertError(line_text, __builtin_return_address(0));
}

[[gnu::noinline]] void RaiseInOutError(int code) {
  throw EInOutError(code, __builtin_return_address(0));
}

}  // namespace grayconv
