/*
 * Finishes and converts one oversized line on the reading thread, so that its chunk needs no
 * worker.
 */
#include "pipeline/long_lines.h"

#include <exception>
#include <optional>
#include <string_view>

#include "lines/line_conversion.h"

namespace grayconv {

void LongLines::Convert(Chunk& chunk, ChunkRing& ring) noexcept {
  chunk.converted.Resize(0);
  try {
    const std::optional<std::string_view> line =
        input_.NextLineFrom(chunk.lines.View(), [&ring] { return ring.Stopping(); });
    if (!line) {
      chunk.last = true;
      return;
    }
    ConvertedLines converted(chunk.converted);
    ConvertLine(*line, mode_, converted);
  } catch (...) {
    chunk.failure = std::current_exception();
    // Makes ChunkReader::Run return once it has passed this chunk on, so no chunk follows the
    // failure.
    chunk.last = true;
  }
}

}  // namespace grayconv
