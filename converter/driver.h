#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace grayconv {

enum class ConvertMode { Encode, Decode };

// Converts the input file named by the arguments (mode letter, input path, output path) into
// the output file and returns exit status 0. A wrong call (not three arguments, or an empty one:
// callers leave empty arguments out, as RunProgram does), an input that cannot be opened or an
// output that cannot be created returns 0 at once, silently. A bad line or a failed read,
// write or close raises, and nothing here catches it.
int RunConverter(Platform& platform, const std::vector<std::string>& arguments);

// The program's entry: runs the converter on the arguments as the platform hands them over
// (empty ones left out), reports a failure that escapes it, and returns the process's exit
// status: 1 after a failure, else 0.
int RunProgram(Platform& platform, int argc, const char* const* argv);

}  // namespace grayconv
