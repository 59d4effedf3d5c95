#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lines/line_conversion.h"
#include "pipeline/chunked_conversion.h"
#include "platform/platform.h"

namespace grayconv {

// How a run shares its work between threads. Not a user's choice: the command line stays three
// arguments; tests and benchmarks set it.
struct ConverterSettings {
  // The threads that convert chunks of a large input; 0 keeps the whole run on the calling
  // thread. Unset: one for each processor the process may use, up to kMaxWorkers, and none
  // where it may use only one.
  std::optional<unsigned> workers;
  std::size_t chunk_size = ChunkSettings{}.chunk_size;
  // Blocks the calling thread converts alone before the chunks take over, so that a small input
  // never starts a thread.
  std::size_t blocks_before_chunks = 16;
  // What converts plain lines: the processor's fastest, unless a test or benchmark holds another
  // to the same runs.
  PlainLinesKernel kernel = ChosenPlainLinesKernel();
};

// Converts the input file named by the arguments (mode letter, input path, output path) into
// the output file and returns exit status 0. A wrong call (not three arguments, or an empty one:
// callers leave empty arguments out, as RunProgram does), an input that cannot be opened or an
// output that cannot be created returns 0 at once, silently. A bad line or a failed read,
// write or close raises, and nothing here catches it.
// Large inputs are converted in chunks on more threads (see ConvertInChunks) when the input is a
// file on disk (a regular file or a block device) and the output is not a character device; every
// effect shows as in a run on one thread.
int RunConverter(Platform& platform, const std::vector<std::string>& arguments,
                 const ConverterSettings& settings = {});

// The program's entry: runs the converter on the arguments as the platform hands them over
// (empty ones left out), reports a failure that escapes it, and returns the process's exit
// status: 1 after a failure, else 0.
int RunProgram(Platform& platform, int argc, const char* const* argv,
               const ConverterSettings& settings = {});

}  // namespace grayconv
