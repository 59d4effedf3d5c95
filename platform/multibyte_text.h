#pragma once

#include <cstddef>
#include <string_view>

namespace grayconv {

// Says whether a byte starts a two-byte character of the system's code page.
using LeadByteRule = bool (*)(unsigned char);

// How many bytes the character at `at` takes. A lead byte takes the byte after it along,
// unexamined, so a trail byte is never read as a quote, a space or a backslash; a lead byte at the
// very end stands alone. Without a rule every byte is a character of its own.
inline std::size_t CharacterLength(std::string_view text, std::size_t at,
                                   LeadByteRule is_lead_byte) {
  const bool lead = is_lead_byte != nullptr && is_lead_byte(static_cast<unsigned char>(text[at]));
  return lead && at + 1 < text.size() ? 2 : 1;
}

// The file name in a path: what follows its last '\' or '/' that is a character of its own, not
// the second byte of a two-byte character.
inline std::string_view FileNamePart(std::string_view path, LeadByteRule is_lead_byte) {
  std::size_t name = 0;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = CharacterLength(path, at, is_lead_byte);
    if (length == 1 && (path[at] == '\\' || path[at] == '/')) name = at + 1;
    at += length;
  }
  return path.substr(name);
}

}  // namespace grayconv
