#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

namespace grayconv {

// The base of every failure the converter raises: a kind name, the facts of the failure and the
// code address that raised it. The words of the report are made from them by the failure report.
class Exception : public std::exception {
 public:
  virtual std::string_view KindName() const noexcept = 0;
  // The code address inside the function that raised the failure; null where unknown.
  const void* RaisedAt() const noexcept { return raised_at_; }

 protected:
  explicit Exception(const void* raised_at) noexcept : raised_at_(raised_at) {}

 private:
  const void* raised_at_;
};

// A line that is not a valid integer.
//
// Keeps at most the first kLineCapacity bytes of the line, more than a report can ever show, so a
// rejected line of any length is never copied whole; the failure holds it inline.
class EConvertError final : public Exception {
 public:
  static constexpr std::size_t kLineCapacity = 1023;

  explicit EConvertError(std::string_view line_text, const void* raised_at = nullptr) noexcept;
  std::string_view KindName() const noexcept override { return "EConvertError"; }
  const char* what() const noexcept override { return "EConvertError"; }
  // The start of the line, cut to kLineCapacity bytes.
  std::string_view LineStart() const noexcept { return {line_, length_}; }

 private:
  char line_[kLineCapacity];
  std::size_t length_;
};

// A read, end test, write or close that failed, with the platform's error code.
class EInOutError final : public Exception {
 public:
  explicit EInOutError(int code, const void* raised_at = nullptr) noexcept
      : Exception(raised_at), code_(code) {}
  std::string_view KindName() const noexcept override { return "EInOutError"; }
  const char* what() const noexcept override { return "EInOutError"; }
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Raise the failures, recording the caller as the place they were raised. Kept out of line so
// that the recorded address lies in the function that found the fault. The message is bounded
// and a line is never copied whole; throwing allocates only the exception object itself (about
// a kilobyte, once per run).
[[noreturn]] void RaiseConvertError(std::string_view line_text);
[[noreturn]] void RaiseInOutError(int code);

}  // namespace grayconv
