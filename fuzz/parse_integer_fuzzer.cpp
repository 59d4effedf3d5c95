// ParseInteger must give the same value, or the same rejection, as the plain reading of the
// number rules, for every text; a line read in place, alone or by any kernel of plain lines,
// must give what the general way gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/reference.h"
#include "kernels/plain_lines.h"
#include "tests/kernels/tested_kernels.h"
#include "text/number_text.h"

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

  // Every kernel of plain lines, in both modes, over the text's lines four times over (a kernel
  // may read four lines at once), behind lines enough for the first stretch that a kernel may
  // take one line at a time, so that they reach its lanes: each line it passes reads by the
  // general way as the number it wrote, and with room to spare it stops only at the data's end or
  // at a line that is not plain.
  std::string lines;
  for (int lead = 0; lead < 32; ++lead) lines += "1234567890\n";
  for (int copy = 0; copy < 4; ++copy) lines += std::string(text) + '\n';
  const std::size_t data_size = lines.size();
  lines.append(grayconv::kPlainLineReach, '\0');
  std::string converted(lines.size() * 16 + 16, '\0');
  for (const grayconv::NamedKernel& named : grayconv::TestedPlainLinesKernels()) {
    for (const grayconv::ConvertMode mode :
         {grayconv::ConvertMode::Encode, grayconv::ConvertMode::Decode}) {
      const grayconv::PlainRun run =
          named.kernel(lines.data(), converted.data(), converted.data() + converted.size(), mode);
      if (run.line != lines.data() + data_size && grayconv::ReadPlainLine(run.line).next)
        std::abort();
      std::string_view passed(lines.data(), static_cast<std::size_t>(run.line - lines.data()));
      std::string_view written(converted.data(),
                               static_cast<std::size_t>(run.out - converted.data()));
      while (!passed.empty()) {
        const std::size_t line_feed = passed.find('\n');
        if (line_feed == std::string_view::npos) std::abort();  // stopped inside a line
        std::string_view line = passed.substr(0, line_feed);
        passed.remove_prefix(line_feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto value = grayconv::TryParseInteger(line);
        if (!value) std::abort();
        std::string expected(grayconv::FormatInteger(grayconv::Transform(*value, mode)).View());
        expected += "\r\n";
        if (!written.starts_with(expected)) std::abort();
        written.remove_prefix(expected.size());
      }
      if (!written.empty()) std::abort();
    }
  }
  return 0;
}
