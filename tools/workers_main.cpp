// grayconv with a chosen number of converting threads and kernel of plain lines, for benchmarks
// and for tests that hold every thread count and every kernel to the one-thread run:
//   grayconv_workers [--kernel=NAME] WORKERS CHUNK_KIB MODE INPUT OUTPUT
//   grayconv_workers --kernels
// WORKERS 0 keeps the whole run on one thread; CHUNK_KIB 0 keeps the default chunk size. NAME is
// one of the kernels the tests run, as --kernels lists them (the fastest by default).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kernels/plain_lines.h"
#include "platform/system_platform.h"
#include "program/driver.h"
#include "tests/kernels/tested_kernels.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--kernels") {
    for (const grayconv::NamedKernel& named : grayconv::TestedPlainLinesKernels()) {
      std::printf("%s\n", named.name);
    }
    return 0;
  }
  char* const program = argv[0];
  grayconv::ConverterSettings settings;
  constexpr std::string_view kKernelOption = "--kernel=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kKernelOption)) {
    const std::string_view name = std::string_view(argv[1]).substr(kKernelOption.size());
    settings.kernel = nullptr;
    for (const grayconv::NamedKernel& named : grayconv::TestedPlainLinesKernels()) {
      if (name == named.name) settings.kernel = named.kernel;
    }
    if (settings.kernel == nullptr) {
      std::fprintf(stderr, "grayconv_workers: no kernel '%.*s' on this processor\n",
                   static_cast<int>(name.size()), name.data());
      return 2;
    }
    --argc;
    ++argv;
  }
  if (argc < 3) return 2;
  settings.workers = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (const unsigned long kib = std::strtoul(argv[2], nullptr, 10); kib != 0) {
    settings.chunk_size = kib * 1024;
  }
  // The program's own name stands before the three arguments, as for grayconv itself.
  argv[2] = program;
  return grayconv::RunProgram(grayconv::SystemPlatform(), argc - 2, argv + 2, settings);
}
