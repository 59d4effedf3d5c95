// ParseInteger must give the same value, or the same rejection, as the plain reading of the
// number rules, for every text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
