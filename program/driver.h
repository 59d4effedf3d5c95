#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "program/converter_settings.h"

namespace grayconv {

// Converts the input file named by the arguments (mode letter, input path, output path) into
// the output file and returns exit status 0. A wrong call (not three arguments, or an empty one:
// callers leave empty arguments out, as RunProgram does), an input that cannot be opened or an
// output that cannot be created returns 0 at once, silently. A bad line or a failed read,
// write or close raises, and nothing here catches it.
// Large inputs are converted in chunks on more threads (see ConvertInput); every effect shows as
// in a run on one thread.
int RunConverter(Platform& platform, const std::vector<std::string>& arguments,
                 const ConverterSettings& settings = {});

// The program's entry: runs the converter on the arguments as the platform hands them over
// (empty ones left out), reports a failure that escapes it, and returns the process's exit
// status: 1 after a failure, else 0.
int RunProgram(Platform& platform, int argc, const char* const* argv,
               const ConverterSettings& settings = {});

}  // namespace grayconv
