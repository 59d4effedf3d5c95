#include "tests/support/byte_difference.h"

#include <algorithm>
#include <cstdio>

namespace grayconv::testing {
namespace {

// The bytes shown on each side of the first difference, enough for a few lines of numbers, and
// the elements.
constexpr std::size_t kContext = 32;
constexpr std::size_t kElementContext = 4;

// Printable ASCII as it is; CR, LF and tab by their C escapes; every other byte in hexadecimal,
// NUL too, so that no escape runs into the digits after it.
void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c >= 0x20 && c < 0x7F) {
      out += c;
    } else {
      char hexadecimal[8];
      std::snprintf(hexadecimal, sizeof hexadecimal, "\\x%02X", static_cast<unsigned char>(c));
      out += hexadecimal;
    }
  }
}

// Where two sequences first differ: their common length when one begins the other.
template <typename T>
std::size_t FirstDifference(std::span<const T> actual, std::span<const T> expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  return static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
      actual.begin());
}

std::string Count(std::size_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

std::string Sizes(std::size_t actual, std::size_t expected, const char* unit) {
  if (actual == expected) return "both " + Count(actual, unit);
  return Count(actual, unit) + ", expected " + Count(expected, unit);
}

// One line of the excerpt: the bytes from `from` to kContext past `at`, quoted, with "..." where
// they were cut. Sets `caret` to the column where the byte at `at` starts.
std::string ExcerptLine(const char* label, std::string_view bytes, std::size_t from, std::size_t at,
                        std::size_t& caret) {
  std::string line = label;
  if (from != 0) line += "...";
  line += '"';
  AppendEscaped(line, bytes.substr(from, at - from));
  caret = line.size();
  const std::size_t to = std::min(bytes.size(), at + kContext);
  AppendEscaped(line, bytes.substr(at, to - at));
  line += '"';
  if (to != bytes.size()) line += "...";
  return line;
}

// The elements from `from` to kElementContext past `at`, the one at `at` in brackets, with "..."
// where they were cut.
std::string ElementsLine(const char* label, std::span<const std::size_t> elements, std::size_t from,
                         std::size_t at) {
  std::string items = from != 0 ? "... " : "";
  const std::size_t to = std::min(elements.size(), at + kElementContext + 1);
  for (std::size_t i = from; i < to; ++i) {
    const std::string element = std::to_string(elements[i]);
    items += (i == at ? "[" + element + "]" : element) + " ";
  }
  items += at >= elements.size() ? "(end)" : to < elements.size() ? "..." : "";
  if (items.ends_with(' ')) items.pop_back();
  return label + items;
}

}  // namespace

std::string ByteDifference(std::string_view actual, std::string_view expected) {
  // The bytes compared a word at a time first: most comparisons find them the same.
  if (actual == expected) return {};
  const std::size_t at = FirstDifference<char>(actual, expected);
  if (at == actual.size() && at == expected.size()) return {};
  const auto line = 1 + std::ranges::count(actual.substr(0, at), '\n');
  const std::size_t from = at - std::min(at, kContext);
  std::size_t caret = 0;
  std::string description = "first difference at byte " + std::to_string(at) + " (line " +
                            std::to_string(line) + "), " +
                            Sizes(actual.size(), expected.size(), "byte") + ":\n";
  description += ExcerptLine("  actual:   ", actual, from, at, caret) + "\n";
  description += ExcerptLine("  expected: ", expected, from, at, caret) + "\n";
  description += std::string(caret, ' ') + "^";
  return description;
}

std::string SizeDifference(std::span<const std::size_t> actual,
                           std::span<const std::size_t> expected) {
  const std::size_t at = FirstDifference(actual, expected);
  if (at == actual.size() && at == expected.size()) return {};
  const std::size_t from = at - std::min(at, kElementContext);
  return "first difference at element " + std::to_string(at) + ", " +
         Sizes(actual.size(), expected.size(), "element") + ":\n" +
         ElementsLine("  actual:   ", actual, from, at) + "\n" +
         ElementsLine("  expected: ", expected, from, at);
}

std::string Abbreviated(std::string_view text, std::size_t limit) {
  std::string quoted = "\"";
  AppendEscaped(quoted, text.substr(0, limit));
  quoted += '"';
  if (text.size() > limit) quoted += "... (" + std::to_string(text.size()) + " bytes)";
  return quoted;
}

}  // namespace grayconv::testing
