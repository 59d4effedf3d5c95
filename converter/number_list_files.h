#pragma once

// The two text files of a run and the text forms of their numbers.
#include "converter/line_reader.h"  // IWYU pragma: export
#include "converter/line_syntax.h"  // IWYU pragma: export
#include "converter/line_writer.h"  // IWYU pragma: export
#include "converter/number_text.h"  // IWYU pragma: export
