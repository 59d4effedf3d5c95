// grayconv with a chosen number of converting threads, for benchmarks and for tests that hold
// every thread count to the one-thread run:
//   grayconv_workers WORKERS CHUNK_KIB MODE INPUT OUTPUT
// WORKERS 0 keeps the whole run on one thread; CHUNK_KIB 0 keeps the default chunk size.
#include <cstdlib>

#include "converter/driver.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  grayconv::ConverterSettings settings;
  settings.workers = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (const unsigned long kib = std::strtoul(argv[2], nullptr, 10); kib != 0) {
    settings.chunk_size = kib * 1024;
  }
  // The program's own name stands before the three arguments, as for grayconv itself.
  argv[2] = argv[0];
  return grayconv::RunProgram(grayconv::SystemPlatform(), argc - 2, argv + 2, settings);
}
