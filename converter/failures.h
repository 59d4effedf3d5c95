#pragma once

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string_view>

namespace grayconv {

// The base of every failure the converter raises: a kind name, a message fixed when the failure
// is raised, and the code address that raised it.
//
// A failure keeps at most the first kMessageCapacity bytes of its message, which is more than a
// report can ever show. So raising one never allocates, and a rejected line of any length is
// not copied whole.
class Exception : public std::exception {
 public:
  static constexpr std::size_t kMessageCapacity = 1023;

  virtual std::string_view KindName() const noexcept = 0;
  // The message, cut to kMessageCapacity bytes.
  std::string_view Message() const noexcept { return {message_, length_}; }
  // Whether the message, before any cut, ends with a full stop.
  bool MessageEndsWithFullStop() const noexcept { return ends_with_full_stop_; }
  // The code address inside the function that raised the failure; null where unknown.
  const void* RaisedAt() const noexcept { return raised_at_; }
  const char* what() const noexcept override { return message_; }

 protected:
  Exception(const void* raised_at, std::initializer_list<std::string_view> message_parts) noexcept;

 private:
  char message_[kMessageCapacity + 1];
  std::size_t length_ = 0;
  bool ends_with_full_stop_ = false;
  const void* raised_at_;
};

// A line that is not a valid integer.
class EConvertError final : public Exception {
 public:
  explicit EConvertError(std::string_view line_text, const void* raised_at = nullptr) noexcept;
  std::string_view KindName() const noexcept override { return "EConvertError"; }
};

// The message of an I/O error code: its own text where it has one, else "I/O error <code>".
class InOutMessage {
 public:
  explicit InOutMessage(int code) noexcept;
  std::string_view View() const noexcept { return {chars_, length_}; }

 private:
  char chars_[32];
  std::size_t length_;
};

// A read, end test, write or close that failed, with the platform's error code.
class EInOutError final : public Exception {
 public:
  explicit EInOutError(int code, const void* raised_at = nullptr) noexcept;
  std::string_view KindName() const noexcept override { return "EInOutError"; }
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Raise the failures, recording the caller as the place they were raised. Kept out of line so
// that the recorded address lies in the function that found the fault.
[[noreturn]] void RaiseConvertError(std::string_view line_text);
[[noreturn]] void RaiseInOutError(int code);

}  // namespace grayconv
