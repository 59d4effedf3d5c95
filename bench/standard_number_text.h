#pragma once

// The jobs of ReadPlainLine and of FormatInteger with StoreLine done the plain way,
// with the standard library (std::from_chars, std::to_chars, memchr), for the micro-benchmarks
// to weigh the hand-written code against. On the benchmarks' lines each gives the same results as
// its counterpart, which the benchmarks check before timing. (The plain-line reader also takes in
// place lines that its counterpart leaves to the general way: leading spaces or zeros.)
#include <cstdint>

#include "text/number_text.h"

namespace grayconv::standard {

// As grayconv::ReadPlainLine: memchr finds the line end within kPlainLineReach bytes, then
// TryParseInteger (std::from_chars and the range check) reads the text before it.
PlainLine ReadPlainLine(const char* line) noexcept;

// As grayconv::StoreLine(at, FormatInteger(value)): std::to_chars straight into `at`, then CR LF.
char* StoreLine(char* at, std::int32_t value) noexcept;

}  // namespace grayconv::standard
