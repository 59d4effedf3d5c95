// ParseInteger must give the same value, or the same rejection, as the plain reading of the
// number rules, for every text; a line read in place must give what the general way gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "converter/number_text.h"
#include "fuzz/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (grayconv::TryParseInteger(text) != grayconv::reference::ParseNumber(text)) std::abort();
  if (const auto value = grayconv::TryParseInteger(text)) {
    // What is formatted reads back as the same value.
    if (grayconv::TryParseInteger(grayconv::FormatInteger(*value).View()) != value) std::abort();
  }

  // The text as data in a block: its first line, read in place, if it is plain.
  const std::string block = std::string(text) + '\n' + std::string(grayconv::kPlainLineReach, '\0');
  if (const grayconv::PlainLine plain = grayconv::ReadPlainLine(block.data()); plain.next) {
    std::string_view line(block.data(), block.find('\n'));
    if (plain.next != line.data() + line.size() + 1) std::abort();
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (grayconv::TryParseInteger(line) != plain.value) std::abort();
  }
  return 0;
}
