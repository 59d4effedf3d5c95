#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/platform.h"

namespace grayconv {

// What a report tells of one failure.
struct FailureFacts {
  std::string_view kind;  // "EConvertError"
  // The message, in up to three parts written one after another.
  std::array<std::string_view, 3> message;
  std::uintptr_t location = 0;  // offset of the raising code from the executable's load address
};

// The report's text, held inline so that composing it never allocates.
class FailureReport {
 public:
  // The most a report may hold: a 1,024-byte buffer less its terminating zero.
  static constexpr std::size_t kCapacity = 1023;

  std::string_view View() const noexcept { return {chars_, length_}; }

 private:
  friend FailureReport ComposeReport(std::string_view module, const FailureFacts& facts) noexcept;
  void Append(std::string_view text) noexcept;

  char chars_[kCapacity];
  std::size_t length_ = 0;
};

// "Exception <kind> in module <module> at <location>.\r\n<message><full stop>\r\n", the location
// as eight upper-case hex digits, the full stop only when the message is not empty and does not
// already end with one; cut to kCapacity bytes.
FailureReport ComposeReport(std::string_view module, const FailureFacts& facts) noexcept;

// The message of an I/O error code: its own words where it has them, else "I/O error <code>".
class InOutMessage {
 public:
  explicit InOutMessage(int code) noexcept;
  std::string_view View() const noexcept { return {chars_, length_}; }

 private:
  char chars_[32];
  std::size_t length_;
};

// Writes the report of a failure that escaped the converter to standard error, then one more
// CR LF. Running out of memory is reported as EOutOfMemory; any other failure under its own
// type's name and message. Never throws; allocates nothing for the program's own failures and
// for running out of memory (only a foreign failure's type name is demangled on the heap).
void ReportFailure(Platform& platform, const std::exception_ptr& failure) noexcept;

}  // namespace grayconv
