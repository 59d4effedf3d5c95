#include "platform/module_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/multibyte_text.h"
#include "tests/support/fake_platform.h"
#include "tests/support/same_bytes.h"

namespace grayconv {
namespace {

// The lead bytes of code page 932, where many characters end in 0x5C, a backslash's byte:
// 表 is 95 5C, ソ is 83 5C.
bool Lead932(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0; }

const std::string kTable = "\x95\x5C";  // 表
const std::string kSo = "\x83\x5C";     // ソ

TEST(FileNamePart, TakesWhatFollowsTheLastSeparatorCharacter) {
  const struct {
    std::string path;
    LeadByteRule rule;
    std::string name;
  } cases[] = {
      {"C:\\Tools\\grayconv.exe", Lead932, "grayconv.exe"},
      {"C:/Tools/grayconv.exe", Lead932, "grayconv.exe"},
      {"C:\\Tools/sub\\grayconv.exe", Lead932, "grayconv.exe"},
      {"C:\\Tools\\sub/grayconv.exe", nullptr, "grayconv.exe"},
      {"C:\\Tools\\" + kTable + ".exe", Lead932, kTable + ".exe"},
      {"C:/Tools/" + kTable + ".exe", Lead932, kTable + ".exe"},
      {"C:\\Tools\\a" + kSo + "b.exe", Lead932, "a" + kSo + "b.exe"},
      {"C:\\" + kTable + "\\grayconv.exe", Lead932, "grayconv.exe"},
      {"C:\\" + kTable + "/" + kSo + ".exe", Lead932, kSo + ".exe"},
      {kTable + ".exe", Lead932, kTable + ".exe"},
      {"grayconv.exe", Lead932, "grayconv.exe"},
      {"C:\\Tools\\", Lead932, ""},
      {"C:\\" + kTable + "\\", Lead932, ""},
      {"C:\\Tools\\" + kTable, Lead932, kTable},
      {"C:\\Tools\\a\x95", Lead932, "a\x95"},  // a lead byte at the end stands alone
      {"", Lead932, ""},
      // Where no byte leads a pair, as in a single-byte code page, 0x5C is a backslash.
      {"C:\\Tools\\" + kTable + ".exe", nullptr, ".exe"},
      {"C:\\Tools\\" + kSo + "b.exe", nullptr, "b.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNamePart(c.path, c.rule), c.name) << c.path << (c.rule ? " (932)" : "");
  }
}

// A module path handed out as GetModuleFileNameA does: cut to the buffer, which it then fills
// completely, and the buffer's size returned. Windows since Vista ends the cut text with a NUL;
// Wine and Windows XP do not.
struct ModulePathCall {
  std::string_view path;
  bool nul_when_cut;
  // Out of line, as the system's call is: inlined into FillGrowing, GCC's link-time pass warned
  // of a write before a grown buffer that no size the loop can reach gives.
  [[gnu::noinline]] std::size_t operator()(char* buffer, std::size_t size) const {
    const std::size_t length = path.copy(buffer, size);
    if (length < size) {
      buffer[length] = '\0';
      return length;
    }
    if (nul_when_cut) buffer[size - 1] = '\0';
    return size;
  }
};

// A path of `length` bytes that differ along it, so a cut or a repeat shows.
std::string PathOf(std::size_t length) {
  std::string path;
  for (std::size_t i = 0; i < length; ++i) path += static_cast<char>('a' + i % 26);
  return path;
}

TEST(FillGrowing, GetsTheWholeTextAndAllocatesOnlyWhereTheFirstBufferMayHaveCutIt) {
  char first[8];
  for (const bool nul_when_cut : {false, true}) {
    for (const std::size_t length : {0, 1, 3, 4, 6, 7, 8, 9, 15, 16, 17, 100, 5000}) {
      const std::string path = PathOf(length);
      const FilledText filled = FillGrowing(first, 8192, ModulePathCall{path, nul_when_cut});
      EXPECT_TRUE(testing::SameBytes(filled.text, path))
          << length << (nul_when_cut ? " with NUL" : "");
      // A character of up to four bytes and the NUL may not have fitted in what was left.
      EXPECT_EQ(filled.grown != nullptr, length + kLongestCharacter >= sizeof first)
          << length << (nul_when_cut ? " with NUL" : "");
    }
  }
}

TEST(FillGrowing, KeepsWhatTheLargestBufferAllowedHolds) {
  char first[8];
  const std::string path = PathOf(100);
  // 8, 16, then 20 bytes: the last is the bound itself, not a doubling.
  EXPECT_EQ(FillGrowing(first, 20, ModulePathCall{path, false}).text, path.substr(0, 20));
  EXPECT_EQ(FillGrowing(first, 20, ModulePathCall{path, true}).text, path.substr(0, 19));
  EXPECT_EQ(FillGrowing(first, 8, ModulePathCall{path, false}).text, path.substr(0, 8));
}

TEST(FillGrowing, ReadsAgainWhereAFourByteCharacterWasLeftOutAtTheEnd) {
  // A code page of up to four bytes a character (UTF-8): a call that leaves out a character that
  // would straddle the buffer's end, and the NUL after what fitted, returns up to 4 bytes short.
  const std::string face = "\xF0\x9F\x98\x80";
  const std::string path = face + face;
  const auto whole_characters = [&](char* buffer, std::size_t size) -> std::size_t {
    std::size_t length = 0;
    while (length < path.size() && length + face.size() < size) length += face.size();
    path.copy(buffer, length);
    buffer[length] = '\0';
    return length;
  };
  for (const std::size_t first_size : {5, 6, 7, 8, 9, 12}) {
    std::vector<char> first(first_size);
    EXPECT_EQ(FillGrowing(first, 8192, whole_characters).text, path) << first_size;
  }
}

TEST(FillGrowing, KeepsWhatTheLastCallGotWhereTheNextFails) {
  char first[8];
  const std::string path = PathOf(100);
  int calls = 0;
  const auto fails_second_time = [&](char* buffer, std::size_t size) -> std::size_t {
    return ++calls == 1 ? ModulePathCall{path, false}(buffer, size) : 0;
  };
  EXPECT_EQ(FillGrowing(first, 8192, fails_second_time).text, path.substr(0, 8));
  EXPECT_EQ(calls, 2);
}

// The executable's name through the fake platform's module path, as the Windows build gets it.
std::string ExecutableNameOf(const std::string& path, LeadByteRule rule, std::size_t room = 256) {
  testing::FakePlatform platform;
  platform.module_path = path;
  platform.module_lead_bytes = rule;
  std::string name(room, '?');
  name.resize(platform.ExecutableName(name));
  return name;
}

TEST(ExecutableName, IsTheWholeNameHoweverLongThePath) {
  // Paths of 259 to 262 bytes sit around the 261 bytes that need no allocation.
  const std::string name = "grayconv.exe";
  for (const std::size_t length : {259, 260, 261, 262, 521, 522, 523, 600, 40000}) {
    const std::string path = "C:\\" + PathOf(length - 4 - name.size()) + "\\" + name;
    ASSERT_EQ(path.size(), length);
    EXPECT_EQ(ExecutableNameOf(path, Lead932), name) << length;
  }
}

TEST(ExecutableName, StepsThroughTwoByteCharactersOfALongPath) {
  // Every 表 in the folders ends in a backslash's byte; the path is longer than MAX_PATH.
  std::string folder;
  for (int i = 0; i < 200; ++i) folder += kTable;
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"C:\\" + folder + "\\" + kTable + ".exe", kTable + ".exe"},
      {"C:/" + folder + "/" + kTable + ".exe", kTable + ".exe"},
      {"C:\\" + folder + "\\" + folder + kSo + ".exe", folder + kSo + ".exe"},
      {"C:\\" + folder + "\\grayconv.exe", "grayconv.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutableNameOf(c.path, Lead932, 1000), c.name);
}

// A module path handed out as Wine's GetModuleFileNameA does in a double-byte code page: the
// path is converted character by character and half of a two-byte character is never written, so
// where one would straddle the buffer's end the cut leaves its last byte for the NUL and returns
// less than the size.
struct WholeCharactersCall {
  std::string_view path;
  std::size_t operator()(char* buffer, std::size_t size) const {
    std::size_t length = 0;
    // A character of a byte or more each step: at most as many steps as the path has bytes.
    for (std::size_t step = 0; step < path.size() && length < path.size() &&
                               length + CharacterLength(path, length, Lead932) <= size;
         ++step) {
      length += CharacterLength(path, length, Lead932);
    }
    path.copy(buffer, length);
    if (length < size) buffer[length] = '\0';
    return length;
  }
};

TEST(CopyModuleName, IsTheWholeNameWhereTheBufferEndsInsideATwoByteCharacter) {
  // 261 bytes, then 522: a character starting at the last byte of either does not fit whole.
  for (const std::size_t lead_at : {260, 521}) {
    const std::string folder = "C:\\" + PathOf(lead_at - 4) + "\\";
    ASSERT_EQ(folder.size(), lead_at);
    const struct {
      std::string path;
      std::string name;
    } cases[] = {
        {folder + kTable + ".exe", kTable + ".exe"},
        {folder + kTable + "\\grayconv.exe", "grayconv.exe"},
    };
    for (const auto& c : cases) {
      char name[64];
      const std::size_t length = CopyModuleName(name, WholeCharactersCall{c.path}, Lead932);
      EXPECT_EQ(std::string_view(name, length), c.name) << lead_at;
    }
  }
}

TEST(ExecutableName, CopiesAsMuchAsFits) {
  EXPECT_EQ(ExecutableNameOf("C:\\Tools\\grayconv.exe", nullptr, 4), "gray");
  EXPECT_EQ(ExecutableNameOf("C:\\Tools\\grayconv.exe", nullptr, 0), "");
}

}  // namespace
}  // namespace grayconv
