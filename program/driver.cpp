#include "program/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "lines/line_conversion.h"
#include "lines/number_list_files.h"
#include "program/failure_report.h"

namespace grayconv {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Platform* reporting_platform = nullptr;

// Should the runtime ever give up on a failure, the user still gets the report and status 1
// instead of the runtime's own message.
[[noreturn]] void ReportAndEnd() {
  if (const std::exception_ptr failure = std::current_exception(); failure && reporting_platform) {
    ReportFailure(*reporting_platform, failure);
  }
  std::_Exit(1);
}

// Reports through the platform should the runtime give up while a run is on, and puts back the
// handler and platform that were there before once the run is over, so that nothing is left
// pointing at a platform that may be gone.
class TerminateReporting {
 public:
  explicit TerminateReporting(Platform& platform)
      : previous_platform_(std::exchange(reporting_platform, &platform)),
        previous_handler_(std::set_terminate(ReportAndEnd)) {}
  ~TerminateReporting() {
    std::set_terminate(previous_handler_);
    reporting_platform = previous_platform_;
  }
  TerminateReporting(const TerminateReporting&) = delete;
  TerminateReporting& operator=(const TerminateReporting&) = delete;

 private:
  Platform* previous_platform_;
  std::terminate_handler previous_handler_;
};

// Converts the next line the general way, whatever its form and however many blocks it spans.
void ConvertNextLine(LineReader& input, LineWriter& output, ConvertMode mode) {
  ConvertLine(input.NextLine(), mode, output);
}

// The most blocks the calling thread reads alone after a line too long for the chunks: 64 MiB.
constexpr std::size_t kMostBlocksAlone = 1024;

// Lines are read in place up to kPlainLineReach bytes ahead; the reader's padding must cover that.
static_assert(kPlainLineReach <= LineReader::kPadding);

// Converts the lines that end in the current block where they lie, and stops at a line that runs
// on past it.
void ConvertLinesInBlock(LineReader& input, LineWriter& output, ConvertMode mode,
                         PlainLinesKernel kernel) {
  const std::span<char> unread = input.UnreadInBlock();
  const char* const stop = ConvertLinesInMemory(unread.data(), unread.data() + unread.size(),
                                                LastLine::kMayGoOn, mode, output, kernel);
  input.Skip(static_cast<std::size_t>(stop - unread.data()));
}

// The conversion in chunks for a large input, with one worker for each processor the process may
// use (asked only now, so that a small input never asks); none where it may use only one, or
// where the memory for the chunks cannot be had.
std::optional<ChunkedConversion> MakeChunkedConversion(Platform& platform, LineReader& input,
                                                       ConvertMode mode,
                                                       const ConverterSettings& settings) {
  ChunkSettings chunks;
  chunks.chunk_size = settings.chunk_size;
  chunks.kernel = settings.kernel;
  if (settings.workers) {
    chunks.workers = *settings.workers;
  } else {
    const unsigned processors = platform.UsableProcessors();
    chunks.workers = processors > 1 ? std::min(processors, kMaxWorkers) : 0;
  }
  std::optional<ChunkedConversion> conversion;
  if (chunks.workers == 0) return conversion;
  try {
    conversion.emplace(input, mode, chunks);
  } catch (const std::bad_alloc&) {
    // The run goes on on one thread.
  }
  return conversion;
}

}  // namespace

int RunConverter(Platform& platform, const std::vector<std::string>& arguments,
                 const ConverterSettings& settings) {
  if (arguments.size() != 3 || std::ranges::any_of(arguments, &std::string::empty)) return 0;
  LineReader input(platform);
  if (input.OpenInput(arguments[1]) != 0) return 0;
  LineWriter output(platform);
  if (output.CreateOutput(arguments[2]) != 0) return 0;
  // The letter is looked at only now, so a wrong letter leaves the output created and empty: a
  // script that looks for a non-empty output after the run sees the failure even where an
  // earlier run had left one.
  const char letter = AsciiUpper(arguments[0].front());
  if (letter != 'D' && letter != 'K') return 0;
  const ConvertMode mode = letter == 'K' ? ConvertMode::Encode : ConvertMode::Decode;

  // An empty input still counts as one line, empty and so invalid.
  if (input.Exhausted()) ConvertNextLine(input, output, mode);
  // More threads only where a read always returns, and not for a device that shows each line.
  bool may_use_chunks =
      settings.workers != 0u && input.Kind() == FileKind::Disk && !output.WritesLineByLine();
  std::optional<ChunkedConversion> chunks;  // made once a large input needs it
  // The chunks take over once this many blocks are read. After a line too long for them, the
  // calling thread goes on alone for a while, and for twice as long each time the chunks met
  // such a line at once: handing lines back and forth costs more than it gains where every
  // line is long.
  std::size_t chunks_from_block = settings.blocks_before_chunks + 1;
  std::size_t blocks_alone = settings.blocks_before_chunks;
  while (!input.Exhausted()) {
    if (may_use_chunks && input.BlocksRead() >= chunks_from_block) {
      if (!chunks) chunks = MakeChunkedConversion(platform, input, mode, settings);
      const std::size_t blocks_before = input.BlocksRead();
      const ChunksEnded ended = chunks ? chunks->Convert(output) : ChunksEnded::kNotStarted;
      const std::size_t blocks_in_chunks = input.BlocksRead() - blocks_before;
      if (ended == ChunksEnded::kDataEnded) break;
      if (ended == ChunksEnded::kNotStarted) {
        may_use_chunks = false;
        chunks.reset();
      }
      if (ended == ChunksEnded::kLongLine) {
        // The line costs here what it costs on one thread.
        ConvertNextLine(input, output, mode);
        const bool met_at_once =
            blocks_in_chunks <= 2 * (settings.chunk_size / LineReader::kBlockSize + 1);
        blocks_alone = met_at_once ? std::min(2 * blocks_alone, kMostBlocksAlone)
                                   : settings.blocks_before_chunks;
        chunks_from_block = input.BlocksRead() + blocks_alone;
      }
    }
    ConvertLinesInBlock(input, output, mode, settings.kernel);
    // A line that runs on into the next block, or to the end of the data without a line end.
    if (!input.UnreadInBlock().empty()) ConvertNextLine(input, output, mode);
  }

  output.CloseOutput();
  input.CloseInput();
  return 0;
}

int RunProgram(Platform& platform, int argc, const char* const* argv,
               const ConverterSettings& settings) {
  const TerminateReporting terminate_reporting(platform);
  try {
    std::vector<std::string> arguments = platform.Arguments(argc, argv);
    // An empty argument counts as absent and takes no position.
    std::erase_if(arguments, [](const std::string& argument) { return argument.empty(); });
    return RunConverter(platform, arguments, settings);
  } catch (...) {
    // Unwinding has released the files; the output keeps what had gone out before the failure.
    ReportFailure(platform, std::current_exception());
    return 1;
  }
}

}  // namespace grayconv
