#include "program/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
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

// Converts the lines from the one that starts the current block on, until the data is exhausted
// or, short of that, until `blocks` blocks are read, at the start of a line.
void ConvertOnOneThread(LineReader& input, LineWriter& output, ConvertMode mode,
                        PlainLinesKernel kernel, std::size_t blocks) {
  while (!input.Exhausted() && input.BlocksRead() < blocks) {
    ConvertLinesInBlock(input, output, mode, kernel);
    // A line that runs on into the next block, or to the end of the data without a line end.
    if (!input.UnreadInBlock().empty()) ConvertNextLine(input, output, mode);
  }
}

// Converts the rest of the input in chunks, with one worker for each processor the process may
// use (asked only now, so that a small input never asks), and returns true; false, with nothing
// taken from the input, where it may use only one, or where the memory or the threads for the
// chunks cannot be had.
bool ConvertInChunks(Platform& platform, LineReader& input, LineWriter& output, ConvertMode mode,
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
  if (chunks.workers == 0) return false;
  std::optional<ChunkedConversion> conversion;
  try {
    conversion.emplace(input, mode, chunks);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return conversion->Convert(output);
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
  // The path is chosen once, by what the first blocks show: an input that goes on past them is
  // converted in chunks from there to its end, unless the chunks cannot be had.
  bool in_chunks = false;
  if (settings.workers != 0u && input.Kind() == FileKind::Disk && !output.WritesLineByLine()) {
    ConvertOnOneThread(input, output, mode, settings.kernel, settings.blocks_before_chunks + 1);
    in_chunks = !input.Exhausted() && ConvertInChunks(platform, input, output, mode, settings);
  }
  if (!in_chunks) {
    ConvertOnOneThread(input, output, mode, settings.kernel,
                       std::numeric_limits<std::size_t>::max());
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
