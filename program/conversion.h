#pragma once

#include "gray/gray_code.h"
#include "lines/line_reader.h"
#include "lines/line_writer.h"
#include "platform/platform.h"
#include "program/converter_settings.h"

namespace grayconv {

// Converts every line of the open input into the open output: on the calling thread, and for a
// large input in chunks on more threads from its first blocks on (see ChunkedConversion), where
// the input is a file on disk (a regular file or a block device) and the output is not a
// character device. Every effect shows as in a run on one thread. Raises at a bad line and at a
// failed read or write.
void ConvertInput(Platform& platform, LineReader& input, LineWriter& output, ConvertMode mode,
                  const ConverterSettings& settings);

}  // namespace grayconv
