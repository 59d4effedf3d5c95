#include "program/conversion.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "lines/line_conversion.h"
#include "pipeline/chunked_conversion.h"

namespace grayconv {
namespace {

// Converts the next line the general way, whatever its form and however many blocks it spans.
void ConvertNextLine(LineReader& input, LineWriter& output, ConvertMode mode) {
  ConvertLine(input.NextLine(), mode, output);
}

// Converts the lines that end in the current block where they lie, and stops at a line that runs
// on past it.
void ConvertLinesInBlock(LineReader& input, LineWriter& output, ConvertMode mode,
                         PlainLinesKernel kernel) {
  const std::span<char> unread = input.UnreadInBlock();
  const char* const stop = ConvertLinesInMemory(unread.data(), unread.data() + unread.size(),
                                                LastLine::kMayGoOn, mode, output, kernel);
  input.Skip(static_cast<std::size_t>(stop - unread.data()));
}

constexpr std::size_t kEveryBlock = std::numeric_limits<std::size_t>::max();

// The one-thread loop: converts the lines from the one that starts the current block on, until
// the data is exhausted or, short of that, until `blocks` blocks are read, at the start of a line.
void ConvertOnOneThread(LineReader& input, LineWriter& output, ConvertMode mode,
                        PlainLinesKernel kernel, std::size_t blocks) {
  while (!input.Exhausted() && input.BlocksRead() < blocks) {
    ConvertLinesInBlock(input, output, mode, kernel);
    // A line that runs on into the next block, or to the end of the data without a line end.
    if (!input.UnreadInBlock().empty()) ConvertNextLine(input, output, mode);
  }
}

// More threads only where a read always returns, and not for a device that shows each line.
bool MayUseChunks(const LineReader& input, const LineWriter& output,
                  const ConverterSettings& settings) {
  return settings.workers != 0u && input.Kind() == FileKind::Disk && !output.WritesLineByLine();
}

// The chunks' settings, with one worker for each processor the process may use (asked only now,
// so that a small input never asks), and none where it may use only one.
ChunkSettings ChunkSettingsFor(Platform& platform, const ConverterSettings& settings) {
  ChunkSettings chunks;
  chunks.chunk_size = settings.chunk_size;
  chunks.kernel = settings.kernel;
  if (settings.workers) {
    chunks.workers = *settings.workers;
  } else {
    const unsigned processors = platform.UsableProcessors();
    chunks.workers = processors > 1 ? std::min(processors, kMaxWorkers) : 0;
  }
  return chunks;
}

// Converts the rest of the input in chunks, and returns true; false, with nothing taken from the
// input, where there are to be no workers or the memory or threads for the chunks cannot be had.
bool ConvertInChunks(Platform& platform, LineReader& input, LineWriter& output, ConvertMode mode,
                     const ConverterSettings& settings) {
  const ChunkSettings chunks = ChunkSettingsFor(platform, settings);
  if (chunks.workers == 0) return false;
  std::optional<ChunkedConversion> conversion;
  try {
    conversion.emplace(platform, input, mode, chunks);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return conversion->Convert(output);
}

}  // namespace

void ConvertInput(Platform& platform, LineReader& input, LineWriter& output, ConvertMode mode,
                  const ConverterSettings& settings) {
  // An empty input still counts as one line, empty and so invalid.
  if (input.Exhausted()) ConvertNextLine(input, output, mode);
  // The path is chosen once, by what the first blocks show: an input that goes on past them is
  // converted in chunks from there to its end, unless the chunks cannot be had.
  if (MayUseChunks(input, output, settings)) {
    ConvertOnOneThread(input, output, mode, settings.kernel, settings.blocks_before_chunks + 1);
    if (!input.Exhausted() && ConvertInChunks(platform, input, output, mode, settings)) return;
  }
  ConvertOnOneThread(input, output, mode, settings.kernel, kEveryBlock);
}

}  // namespace grayconv
