#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/multibyte_text.h"

namespace grayconv {

// Splits a whole command line, as a system that hands programs one string gives it, into the
// program's arguments. Runs of bytes 1 to 32 separate arguments; a double quote opens or closes
// a quoted stretch in which they do not, and is itself removed; there is no escape character.
// The first item, the program's own name, is left out; empty items are kept.
//
// is_lead_byte, where given, says which bytes start a two-byte character of the system's code
// page; the byte after such a byte is taken with it, unexamined.
std::vector<std::string> SplitCommandLine(std::string_view line,
                                          LeadByteRule is_lead_byte = nullptr);

}  // namespace grayconv
