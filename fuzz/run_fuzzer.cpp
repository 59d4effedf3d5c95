// A whole run over the in-memory platform, with a read, write or close failing where the input
// says, on one thread or in chunks on up to three workers, the chunk size chosen by the input too.
// It must never crash, hang or leak, and it ends one of two ways: status 0 with the whole converted
// text, or status 1 with a report and only whole 128-byte blocks of that text (all of it when a
// close failed after the last line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "program/driver.h"
#include "tests/support/fake_platform.h"
#include "text/number_text.h"

namespace {

using grayconv::testing::FakePlatform;

// The output a complete run must produce, and whether every line is valid.
std::string ExpectedOutput(const std::string& input, bool encode, bool& all_valid) {
  std::vector<std::string> lines = grayconv::reference::SplitLines(input);
  if (lines.empty()) lines.emplace_back();  // the first line is read even from empty data
  std::string output;
  all_valid = true;
  for (const std::string& line : lines) {
    const auto value = grayconv::reference::ParseNumber(line);
    if (!value) {
      all_valid = false;
      break;
    }
    const std::int32_t result =
        encode ? grayconv::reference::Encode(*value) : grayconv::reference::Decode(*value);
    output += std::to_string(result) + "\r\n";
  }
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool encode = data[0] & 1;
  grayconv::ConverterSettings settings;
  settings.workers = (data[0] >> 1) & 3;  // 0: the one-thread loop throughout
  settings.chunk_size = static_cast<std::size_t>(data[0] >> 3) * 7 + 1;
  settings.blocks_before_chunks = 1;
  const auto operation = static_cast<FakePlatform::Operation>(data[1] % 4 == 3 ? 0 : data[1] % 4);
  const bool inject = data[1] % 4 != 3;
  const int nth_call = data[2] % 16 + 1;
  FakePlatform platform;
  platform.max_read = data[3] % 32 + 1;
  const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);
  platform.files["in"] = input;
  if (inject) platform.FailOn(operation, nth_call, 5);

  const char* const argv[] = {"grayconv", encode ? "K" : "D", "in", "out"};
  const int status = grayconv::RunProgram(platform, 4, argv, settings);

  bool all_valid = false;
  const std::string expected = ExpectedOutput(input, encode, all_valid);
  const std::string& output = platform.files["out"];
  if (platform.files["in"] != input) std::abort();
  if (status == 0) {
    if (!all_valid || output != expected || !platform.standard_error.empty()) std::abort();
  } else {
    if (status != 1 || platform.standard_error.empty()) std::abort();
    // Whole blocks written out before the failure, or everything when closing failed at the end.
    if (expected.compare(0, output.size(), output) != 0) std::abort();
    if (output.size() % 128 != 0 && output != expected) std::abort();
    // A bad line alone: exactly the whole blocks of what came before it.
    if (!inject && output != expected.substr(0, expected.size() - expected.size() % 128)) {
      std::abort();
    }
  }
  if (platform.OpenHandles() != 0) std::abort();
  return 0;
}
