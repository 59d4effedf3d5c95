// Writes a deterministic list of numbers for benchmarks to standard output.
//
//   make_numbers signed COUNT       decimal over the whole signed 32-bit range, CR LF
//   make_numbers hex COUNT          hexadecimal with "$" and "0x" prefixes, CR LF
//   make_numbers nonnegative COUNT  decimal from 0 to 2147483647, LF
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// splitmix64: the same numbers on every machine.
std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_numbers signed|hex|nonnegative COUNT\n");
    return 2;
  }
  const std::string kind = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  std::uint64_t state = 20261215;
  char line[32];
  for (long i = 0; i < count; ++i) {
    const auto bits = static_cast<std::uint32_t>(Next(state));
    int length;
    if (kind == "signed") {
      length = std::snprintf(line, sizeof line, "%d\r\n", static_cast<std::int32_t>(bits));
    } else if (kind == "hex") {
      length = std::snprintf(line, sizeof line, i % 2 ? "$%X\r\n" : "0x%x\r\n", bits);
    } else if (kind == "nonnegative") {
      length = std::snprintf(line, sizeof line, "%u\n", bits >> 1);
    } else {
      std::fprintf(stderr, "make_numbers: unknown kind %s\n", argv[1]);
      return 2;
    }
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
