#pragma once

#include <cstdint>

#include "conversion/gray_code.h"
#include "converter/number_text.h"

namespace grayconv {

enum class ConvertMode { Encode, Decode };

inline std::int32_t Transform(std::int32_t value, ConvertMode mode) {
  return mode == ConvertMode::Encode ? BinToGray(value) : GrayToBin(value);
}

// Converts the plain lines from `line` on, each read in place, into `output` (anything with a
// PutLine for a DecimalText), and returns where the first line that is not plain starts. The
// data must be padded as ReadPlainLine needs. Nearly every line of a run passes here, so
// everything it calls is compiled into it.
template <typename Output>
[[gnu::flatten]] const char* ConvertPlainLines(const char* line, ConvertMode mode, Output& output) {
  for (PlainLine plain; (plain = ReadPlainLine(line)).next != nullptr; line = plain.next) {
    output.PutLine(FormatInteger(Transform(plain.value, mode)));
  }
  return line;
}

}  // namespace grayconv
