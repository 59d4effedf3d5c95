#include "pipeline/long_lines.h"

#include <exception>

#include "lines/line_conversion.h"

namespace grayconv {

void LongLines::Convert(Chunk& chunk) noexcept {
  chunk.converted.Resize(0);
  try {
    ConvertedLines converted(chunk.converted);
    ConvertLine(input_.NextLineFrom(chunk.lines.View()), mode_, converted);
  } catch (...) {
    chunk.failure = std::current_exception();
    chunk.last = true;
  }
}

}  // namespace grayconv
