// grayconv with a chosen number of converting threads and kernel of plain lines, for benchmarks
// and for tests that hold every thread count and every kernel to the one-thread run:
//   grayconv_workers [--kernel=NAME] WORKERS CHUNK_KIB MODE INPUT OUTPUT
//   grayconv_workers --kernels
// WORKERS 0 keeps the whole run on one thread; CHUNK_KIB 0 keeps the default chunk size. NAME is
// one of the kernels the tests run, as --kernels lists them (the fastest by default).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/plain_lines.h"
#include "platform/platform.h"
#include "platform/system_platform.h"
#include "program/driver.h"
#include "tests/kernels/tested_kernels.h"

namespace {

// The system's platform, with this tool's own arguments taken off the front of those it hands
// the converter: a system that hands a program one command line (Windows) gives the converter
// its arguments from that line, whatever argv holds.
class ToolPlatform final : public grayconv::Platform {
 public:
  ToolPlatform(grayconv::Platform& system, std::size_t own) : system_(system), own_(own) {}

  std::vector<std::string> Arguments(int argc, const char* const* argv) override {
    std::vector<std::string> arguments = system_.Arguments(argc, argv);
    arguments.erase(arguments.begin(), arguments.begin() + std::min(own_, arguments.size()));
    return arguments;
  }
  grayconv::OpenResult OpenForReading(const std::string& path) override {
    return system_.OpenForReading(path);
  }
  grayconv::OpenResult CreateForWriting(const std::string& path) override {
    return system_.CreateForWriting(path);
  }
  grayconv::FileKind KindOf(grayconv::FileHandle file) override { return system_.KindOf(file); }
  grayconv::ReadResult Read(grayconv::FileHandle file, std::span<char> into) override {
    return system_.Read(file, into);
  }
  int Write(grayconv::FileHandle file, std::span<const char> bytes) override {
    return system_.Write(file, bytes);
  }
  int Reserve(grayconv::FileHandle file, std::size_t bytes) override {
    return system_.Reserve(file, bytes);
  }
  bool ReservesRoom(grayconv::FileHandle file) override { return system_.ReservesRoom(file); }
  void HoldSignals() override { system_.HoldSignals(); }
  void ReleaseSignals() override { system_.ReleaseSignals(); }
  int Close(grayconv::FileHandle file) override { return system_.Close(file); }
  void WriteStandardError(std::string_view text) override { system_.WriteStandardError(text); }
  std::size_t ExecutableName(std::span<char> into) override { return system_.ExecutableName(into); }
  std::uintptr_t ImageOffset(const void* code_address) override {
    return system_.ImageOffset(code_address);
  }
  unsigned UsableProcessors() override { return system_.UsableProcessors(); }

 private:
  grayconv::Platform& system_;
  std::size_t own_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--kernels") {
    for (const grayconv::NamedKernel& named : grayconv::TestedPlainLinesKernels()) {
      std::printf("%s\n", named.name);
    }
    return 0;
  }
  // This tool's own arguments are read from argv, which allocates nothing, so that every failed
  // allocation is the converter's to report: a kernel's name and two numbers, written without
  // quotes or backslashes, which every system's split of a command line then gives alike.
  grayconv::ConverterSettings settings;
  int own = 1;
  constexpr std::string_view kKernelOption = "--kernel=";
  if (argc > own && std::string_view(argv[own]).starts_with(kKernelOption)) {
    const std::string_view name = std::string_view(argv[own]).substr(kKernelOption.size());
    settings.kernel = nullptr;
    for (const grayconv::NamedKernel& named : grayconv::TestedPlainLinesKernels()) {
      if (name == named.name) settings.kernel = named.kernel;
    }
    if (settings.kernel == nullptr) {
      std::fprintf(stderr, "grayconv_workers: no kernel '%.*s' on this processor\n",
                   static_cast<int>(name.size()), name.data());
      return 2;
    }
    ++own;
  }
  if (argc < own + 2) return 2;
  settings.workers = static_cast<unsigned>(std::strtoul(argv[own], nullptr, 10));
  if (const unsigned long kib = std::strtoul(argv[own + 1], nullptr, 10); kib != 0) {
    settings.chunk_size = kib * 1024;
  }
  ToolPlatform platform(grayconv::SystemPlatform(), static_cast<std::size_t>(own + 1));
  return grayconv::RunProgram(platform, argc, argv, settings);
}
