// Prints the errno table as the program applies it: for every value the kernel can return as an
// error, the error code it maps to and the message a report then shows, one "VALUE CODE MESSAGE"
// line each. errno_table.py holds the manual page's table to these lines.
#include <cstdio>
#include <string_view>

#include "platform/posix/errno_codes.h"
#include "program/failure_report.h"

int main() {
  // Linux returns errors as -1 to -4095 from its system calls.
  constexpr int kLargestErrno = 4095;
  for (int value = 1; value <= kLargestErrno; ++value) {
    const int code = grayconv::ErrorCodeFromErrno(value);
    // The message is held here: its View points into it.
    const grayconv::InOutMessage message(code);
    const std::string_view text = message.View();
    std::printf("%d %d %.*s\n", value, code, static_cast<int>(text.size()), text.data());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
