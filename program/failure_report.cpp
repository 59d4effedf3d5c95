#include "program/failure_report.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <typeinfo>

#include "failures/failures.h"
#include "platform/error_codes.h"

namespace grayconv {
namespace {

// The name of a type as written in source, into `into`; the compiler's own name where it cannot
// be turned back, as when memory has run out.
std::string_view TypeName(const std::type_info* type, std::span<char> into) noexcept {
  if (type == nullptr) return "Exception";
  const char* const mangled = type->name();
  int status = 0;
  char* const readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (readable == nullptr) return mangled;
  const std::size_t length = std::string_view(readable).copy(into.data(), into.size());
  std::free(readable);
  return {into.data(), length};
}

// The words of the error codes that have their own; any other code reads "I/O error <code>".
std::string_view KnownInOutMessage(int code) {
  namespace code_of = error_code;
  switch (code) {
    case code_of::kFileNotFound:
      return "File not found";
    case code_of::kPathNotFound:
      return "Invalid filename";
    case code_of::kTooManyOpenFiles:
      return "Too many open files";
    case code_of::kAccessDenied:
      return "File access denied";
    case code_of::kReadBeyondEndOfFile:
      return "Read beyond end of file";
    case code_of::kDiskFull:
      return "Disk full";
    case code_of::kInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return {};
  }
}

// Where the failure was raised, as an offset into the executable; 0 where unknown.
std::uintptr_t Location(Platform& platform, const Exception& raised) {
  if (raised.RaisedAt() == nullptr) return 0;
  // The return address lies just past the call; one byte back is still the call itself.
  return platform.ImageOffset(static_cast<const char*>(raised.RaisedAt()) - 1);
}

}  // namespace

InOutMessage::InOutMessage(int code) noexcept {
  if (const std::string_view known = KnownInOutMessage(code); !known.empty()) {
    length_ = known.copy(chars_, sizeof chars_);
    return;
  }
  constexpr std::string_view kPrefix = "I/O error ";
  length_ = kPrefix.copy(chars_, sizeof chars_);
  length_ = static_cast<std::size_t>(
      std::to_chars(chars_ + length_, chars_ + sizeof chars_, code).ptr - chars_);
}

void FailureReport::Append(std::string_view text) noexcept {
  length_ += text.copy(chars_ + length_, kCapacity - length_);
}

FailureReport ComposeReport(std::string_view module, const FailureFacts& facts) noexcept {
  FailureReport report;
  report.Append("Exception ");
  report.Append(facts.kind);
  report.Append(" in module ");
  report.Append(module);
  report.Append(" at ");
  char digits[8];
  for (int i = 7; i >= 0; --i)
    digits[7 - i] = "0123456789ABCDEF"[(facts.location >> (4 * i)) & 0xF];
  report.Append({digits, sizeof digits});
  report.Append(".\r\n");
  std::string_view last_part;  // the last that is not empty
  for (const std::string_view part : facts.message) {
    report.Append(part);
    if (!part.empty()) last_part = part;
  }
  if (!last_part.empty() && last_part.back() != '.') report.Append(".");
  report.Append("\r\n");
  return report;
}

void ReportFailure(Platform& platform, const std::exception_ptr& failure) noexcept {
  FailureFacts facts;
  char type_name[256];
  std::optional<InOutMessage> in_out_message;
  try {
    std::rethrow_exception(failure);
  } catch (const EConvertError& raised) {
    facts.kind = raised.KindName();
    facts.message = {"'", raised.LineStart(), "' is not a valid integer value"};
    facts.location = Location(platform, raised);
  } catch (const EInOutError& raised) {
    facts.kind = raised.KindName();
    facts.message[0] = in_out_message.emplace(raised.Code()).View();
    facts.location = Location(platform, raised);
  } catch (const std::bad_alloc&) {
    facts.kind = "EOutOfMemory";
    facts.message[0] = "Out of memory";
  } catch (const std::exception& other) {
    facts.kind = TypeName(&typeid(other), type_name);
    facts.message[0] = other.what();
  } catch (...) {
    facts.kind = TypeName(abi::__cxa_current_exception_type(), type_name);
  }
  char module[256];
  const std::size_t module_length = platform.ExecutableName(module);
  const FailureReport report = ComposeReport({module, module_length}, facts);
  platform.WriteStandardError(report.View());
  platform.WriteStandardError("\r\n");
}

}  // namespace grayconv
