// The reader must give the same lines as a plain split of the whole data, however the reads
// happen to cut it: the first bytes of the input choose the read sizes, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "lines/line_reader.h"
#include "tests/support/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t pattern_length = data[0] % 8;
  if (size < 1 + pattern_length) return 0;
  grayconv::testing::FakePlatform platform;
  for (std::size_t i = 0; i < pattern_length; ++i) platform.read_sizes.push_back(data[1 + i]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1 + pattern_length,
                          size - 1 - pattern_length);
  platform.files["in"] = bytes;

  grayconv::LineReader reader(platform);
  if (reader.OpenInput("in") != 0) std::abort();
  std::vector<std::string> lines;
  // Every line takes a byte of the data at least: a reader that is never exhausted stops here.
  while (!reader.Exhausted()) {
    if (lines.size() == bytes.size()) std::abort();
    lines.emplace_back(reader.NextLine());
  }
  if (!reader.NextLine().empty()) std::abort();
  reader.CloseInput();
  if (lines != grayconv::reference::SplitLines(bytes)) std::abort();
  return 0;
}
