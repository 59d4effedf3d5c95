/*
 * Scans the line once, left to right, skipping separators and then gathering one item at a time.
 */
#include "platform/command_line.h"

namespace grayconv {
namespace {

bool Separates(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line, LeadByteRule is_lead_byte) {
  std::vector<std::string> items;
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && Separates(line[at])) ++at;
    if (at == line.size()) break;
    std::string item;
    bool quoted = false;
    // Quotes may open mid-item: a"b c"d gives the single item ab cd, and an unclosed quote runs to
    // the line's end.
    while (at < line.size() && (quoted || !Separates(line[at]))) {
      const char c = line[at];
      if (c == '"') {
        quoted = !quoted;
        ++at;
      } else {
        const std::size_t length = CharacterLength(line, at, is_lead_byte);
        item.append(line.substr(at, length));
        at += length;
      }
    }
    items.push_back(std::move(item));
  }
  // A line of separators alone yields no items, so there may be no name to drop.
  if (!items.empty()) items.erase(items.begin());
  return items;
}

}  // namespace grayconv
