#include "tests/kernels/tested_kernels.h"

#include <bit>
#include <vector>

namespace grayconv {

std::span<const NamedKernel> TestedPlainLinesKernels() noexcept {
  static const std::vector<NamedKernel> tested = [] {
    std::vector<NamedKernel> kernels;
    // The generic kernel reads a register's elements of one width as those of another the way
    // x86-64 lays them out: the stand-in holds only where memory is little-endian too.
    if constexpr (std::endian::native == std::endian::little) {
      kernels.push_back({"four-lanes-portable", ConvertPlainLinesFourLanesPortable});
    }
    const std::span<const NamedKernel> runnable = RunnablePlainLinesKernels();
    kernels.insert(kernels.end(), runnable.begin(), runnable.end());
    return kernels;
  }();
  return tested;
}

}  // namespace grayconv
