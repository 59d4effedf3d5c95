#include "converter/failure_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <typeinfo>

#include "converter/failures.h"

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

bool EndsWithFullStop(std::string_view text) { return !text.empty() && text.back() == '.'; }

}  // namespace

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
  report.Append(facts.message);
  if (!facts.message.empty() && !facts.message_ends_with_full_stop) report.Append(".");
  report.Append("\r\n");
  return report;
}

void ReportFailure(Platform& platform, const std::exception_ptr& failure) noexcept {
  FailureFacts facts;
  char type_name[256];
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& raised) {
    facts.kind = raised.KindName();
    facts.message = raised.Message();
    facts.message_ends_with_full_stop = raised.MessageEndsWithFullStop();
    if (raised.RaisedAt() != nullptr) {
      // The return address lies just past the call; one byte back is still the call itself.
      facts.location = platform.ImageOffset(static_cast<const char*>(raised.RaisedAt()) - 1);
    }
  } catch (const std::bad_alloc&) {
    facts.kind = "EOutOfMemory";
    facts.message = "Out of memory";
  } catch (const std::exception& other) {
    facts.kind = TypeName(&typeid(other), type_name);
    facts.message = other.what();
    facts.message_ends_with_full_stop = EndsWithFullStop(facts.message);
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
