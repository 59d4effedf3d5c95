#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "kernels/plain_lines.h"
#include "text/line_syntax.h"
#include "text/number_text.h"

namespace grayconv {

// Whether `output` takes another line. A writer always does; a buffer of fixed size may be full.
template <typename Output>
bool HasRoomForLine(const Output& output) noexcept {
  if constexpr (requires { output.HasRoomForLine(); }) {
    return output.HasRoomForLine();
  } else {
    return true;
  }
}

// Converts the plain lines from `line` on, each read in place, into `output` (anything with a
// PutLine for a DecimalText), and returns where the first line left to the general way starts,
// or the first line that found `output` full. The data must be followed by kPlainLineReach NUL
// bytes.
// An output that lends its free bytes (Room, then Commit up to where they were filled) takes
// lines from `kernel` into them; lines go in one at a time by PutLine near a full buffer's end,
// where the output decides what happens, and to an output that lends no bytes.
template <typename Output>
[[gnu::flatten]] const char* ConvertPlainLines(const char* line, ConvertMode mode, Output& output,
                                               PlainLinesKernel kernel) {
  for (;;) {
    if constexpr (requires { output.Room(); }) {
      const std::span<char> room = output.Room();
      const PlainRun run = kernel(line, room.data(), room.data() + room.size(), mode);
      output.Commit(run.out);
      line = run.line;
    }
    PlainLine plain;
    if (!HasRoomForLine(output) || (plain = ReadPlainLine(line)).next == nullptr) return line;
    output.PutLine(FormatInteger(Transform(plain.value, mode)));
    line = plain.next;
  }
}

// Converts one line's text the general way, whatever its form. Raises EConvertError when it is
// not a number.
template <typename Output>
void ConvertLine(std::string_view text, ConvertMode mode, Output& output) {
  output.PutLine(FormatInteger(Transform(ParseInteger(text), mode)));
}

// What a last line without its line end is, among lines lying in memory.
enum class LastLine {
  kWhole,    // the data ends with it
  kMayGoOn,  // more data may follow: it is left to the caller
};

// Converts the lines lying in memory from `at` to `end`, where the padding that ReadPlainLine
// needs must follow. Plain lines are read in place, the others the general way, their CRs
// squeezed out where they lie. Returns `end`, or where the first line starts that found `output`
// full or that `last_line` leaves to the caller. Raises EConvertError at a bad line, when
// `output` holds the lines before it. Plain lines go through `kernel`.
template <typename Output>
char* ConvertLinesInMemory(char* at, char* const end, LastLine last_line, ConvertMode mode,
                           Output& output, PlainLinesKernel kernel) {
  for (;;) {
    at += ConvertPlainLines(at, mode, output, kernel) - at;
    if (at == end || !HasRoomForLine(output)) return at;
    char* const line_feed =
        static_cast<char*>(std::memchr(at, kLineFeed, static_cast<std::size_t>(end - at)));
    if (line_feed == nullptr && last_line == LastLine::kMayGoOn) return at;
    char* const line_end = line_feed ? line_feed : end;
    ConvertLine(LineText(at, static_cast<std::size_t>(line_end - at)), mode, output);
    at = line_feed ? line_feed + 1 : end;
  }
}

}  // namespace grayconv
