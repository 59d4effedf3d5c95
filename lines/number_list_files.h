#pragma once

// The two text files of a run and the text forms of their numbers.
#include "lines/line_reader.h"  // IWYU pragma: export
#include "lines/line_writer.h"  // IWYU pragma: export
#include "text/line_syntax.h"   // IWYU pragma: export
#include "text/number_text.h"   // IWYU pragma: export
