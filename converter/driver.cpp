#include "converter/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "converter/failure_report.h"
#include "converter/line_conversion.h"
#include "converter/number_list_files.h"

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

// Lines are read in place up to kPlainLineReach bytes ahead; the reader's padding must cover that.
static_assert(kPlainLineReach <= LineReader::kPadding);

// Converts the lines that end in the current block where they lie, and stops at a line that runs
// on past it.
void ConvertLinesInBlock(LineReader& input, LineWriter& output, ConvertMode mode) {
  const std::span<char> unread = input.UnreadInBlock();
  const char* const stop = ConvertLinesInMemory(unread.data(), unread.data() + unread.size(),
                                                LastLine::kMayGoOn, mode, output);
  input.Skip(static_cast<std::size_t>(stop - unread.data()));
}

// The chunk settings of a run, asking the platform for its processors only once a run needs
// them, so that a small input never does.
ChunkSettings ChunkSettingsFor(Platform& platform, const ConverterSettings& settings) {
  ChunkSettings chunks;
  chunks.chunk_size = settings.chunk_size;
  if (settings.workers) {
    chunks.workers = *settings.workers;
  } else {
    const unsigned processors = platform.UsableProcessors();
    chunks.workers = processors > 1 ? std::min(processors, kMaxWorkers) : 0;
  }
  return chunks;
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
  std::optional<ChunkSettings> chunks;
  while (!input.Exhausted()) {
    if (may_use_chunks && input.BlocksRead() > settings.blocks_before_chunks) {
      if (!chunks) chunks = ChunkSettingsFor(platform, settings);
      const ChunksEnded ended = chunks->workers == 0
                                    ? ChunksEnded::kNotStarted
                                    : ConvertInChunks(input, output, mode, *chunks);
      if (ended == ChunksEnded::kDataEnded) break;
      if (ended == ChunksEnded::kNotStarted) may_use_chunks = false;
      // A line too long for a chunk costs here what it costs on one thread; the chunks take
      // over again after it.
      if (ended == ChunksEnded::kLongLine) ConvertNextLine(input, output, mode);
    }
    ConvertLinesInBlock(input, output, mode);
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
