#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace grayconv::testing {

// Descriptions of a difference that stay short however large the data: both sizes, the first
// place where the two differ and an escaped excerpt of each around it. Empty when they are the
// same. For tests through same_bytes.h; they need no GoogleTest, so that this library builds
// without it for the fuzz targets and benchmarks.
std::string ByteDifference(std::string_view actual, std::string_view expected);
// The same for sequences of sizes, such as FakePlatform::write_sizes.
std::string SizeDifference(std::span<const std::size_t> actual,
                           std::span<const std::size_t> expected);

// The text quoted and escaped: only its first `limit` bytes and its size where it is longer. For
// naming large data in a failure message.
std::string Abbreviated(std::string_view text, std::size_t limit = 64);

}  // namespace grayconv::testing
