#pragma once

// Slow, plain restatements of the converter's rules, for the fuzz targets to hold the fast code
// against. Written from the rules, not from the code they check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace grayconv::reference {

// The number rules, digit by digit in 64-bit arithmetic.
inline std::optional<std::int32_t> ParseNumber(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool minus = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (base == 10 ? 214748364 : 0x0FFFFFFF)) return std::nullopt;
    value = value * base + digit;
  }
  if (base == 10) {
    if (value > (minus ? 2147483648LL : 2147483647LL)) return std::nullopt;
    return static_cast<std::int32_t>(minus ? -value : value);
  }
  std::uint32_t pattern = static_cast<std::uint32_t>(value);
  if (minus) pattern = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - pattern);
  return static_cast<std::int32_t>(pattern);
}

// The lines of a whole input: data up to the first Ctrl-Z, lines ended by LF, every CR dropped,
// and no empty line after a final line end.
inline std::vector<std::string> SplitLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (const char c : bytes) {
    pending = true;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
    } else if (c != '\r') {
      line += c;
    }
  }
  if (pending) lines.push_back(line);
  return lines;
}

inline std::int32_t Encode(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>(bits ^ (bits >> 1));
}

inline std::int32_t Decode(std::int32_t code) {
  std::uint32_t result = 0;
  for (std::int32_t c = code; c > 0;
       c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) >> 1)) {
    result ^= static_cast<std::uint32_t>(c);
  }
  return static_cast<std::int32_t>(result);
}

}  // namespace grayconv::reference
