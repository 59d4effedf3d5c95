/*
 * Throws the converter's failures, each stamped with the return address of its raiser's caller.
 */
#include "failures/failures.h"

namespace grayconv {

// No terminator is stored, so length_ alone marks where the kept bytes end.
EConvertError::EConvertError(std::string_view line_text, const void* raised_at) noexcept
    : Exception(raised_at), length_(line_text.copy(line_, kLineCapacity)) {}

[[gnu::noinline]] void RaiseConvertError(std::string_view line_text) {
  throw EConvertError(line_text, __builtin_return_address(0));
}

[[gnu::noinline]] void RaiseInOutError(int code) {
  throw EInOutError(code, __builtin_return_address(0));
}

}  // namespace grayconv
