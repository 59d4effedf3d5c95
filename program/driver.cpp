#include "program/driver.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "gray/gray_code.h"
#include "lines/number_list_files.h"
#include "program/conversion.h"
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

// A call names a mode and two files, none of them empty.
bool IsConverterCall(const std::vector<std::string>& arguments) {
  return arguments.size() == 3 && !std::ranges::any_of(arguments, &std::string::empty);
}

// Opens the input, then creates the output: an input that cannot be opened leaves the output
// alone, and takes no memory for it. False where either fails.
bool OpenFiles(Platform& platform, const std::string& input_path, const std::string& output_path,
               LineReader& input, std::optional<LineWriter>& output) {
  if (input.OpenInput(input_path) != 0) return false;
  output.emplace(platform);
  return output->CreateOutput(output_path) == 0;
}

// The mode a call's first letter asks for, in either case; none for any other letter.
std::optional<ConvertMode> ModeOf(const std::string& argument) {
  const char letter = AsciiUpper(argument.front());
  if (letter == 'K') return ConvertMode::Encode;
  if (letter == 'D') return ConvertMode::Decode;
  return std::nullopt;
}

}  // namespace

int RunConverter(Platform& platform, const std::vector<std::string>& arguments,
                 const ConverterSettings& settings) {
  if (!IsConverterCall(arguments)) return 0;
  LineReader input(platform);
  std::optional<LineWriter> output;
  if (!OpenFiles(platform, arguments[1], arguments[2], input, output)) return 0;
  // The letter is looked at only now, so a wrong letter leaves the output created and empty: a
  // script that looks for a non-empty output after the run sees the failure even where an
  // earlier run had left one.
  const std::optional<ConvertMode> mode = ModeOf(arguments[0]);
  if (!mode) return 0;
  ConvertInput(platform, input, *output, *mode, settings);
  output->CloseOutput();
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
