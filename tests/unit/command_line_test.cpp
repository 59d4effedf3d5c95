#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace grayconv {
namespace {

using Items = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheSystemRules) {
  const struct {
    const char* line;
    Items items;
  } cases[] = {
      {"", {}},
      {"grayconv.exe", {}},
      {"grayconv.exe K in.txt out.txt", {"K", "in.txt", "out.txt"}},
      {"  grayconv.exe\tK\r\n in.txt \x01out.txt  ", {"K", "in.txt", "out.txt"}},
      {"\"C:\\Program Files\\grayconv.exe\" D a b", {"D", "a", "b"}},
      {"g K \"my numbers.txt\" \"out file.txt\"", {"K", "my numbers.txt", "out file.txt"}},
      {"g K in\" \"put.txt o", {"K", "in put.txt", "o"}},
      {"g \"\" K", {"", "K"}},
      {"g \"\"K a", {"K", "a"}},
      {"g a\\\"b c", {"a\\b c"}},  // no escape character: the quote opens a stretch
      {"g \"unclosed quote", {"unclosed quote"}},
      {"g \"\"\" x\"", {" x"}},
      {"g \xE9t\xE9 \xFF", {"\xE9t\xE9", "\xFF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.line;
}

TEST(SplitCommandLine, TakesTheByteAfterALeadByteWithIt) {
  // In a two-byte code page a trail byte is part of its character, never a quote or separator.
  const auto lead = [](unsigned char byte) { return byte >= 0x81 && byte <= 0x9F; };
  EXPECT_EQ(SplitCommandLine("g \x81\" x", lead), (Items{"\x81\"", "x"}));
  EXPECT_EQ(SplitCommandLine("g \x81 x", lead), (Items{"\x81 x"}));
  EXPECT_EQ(SplitCommandLine("g \x81\" x", nullptr), (Items{"\x81 x"}));
  EXPECT_EQ(SplitCommandLine("g a\x81", lead), (Items{"a\x81"}));
}

}  // namespace
}  // namespace grayconv
