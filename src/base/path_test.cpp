/*
 * Covers path cleaning, joining and splitting, and the Windows file name rules. The path cases
 * come in two sets, of which a build compiles the one for its own separator. The file name test
 * runs on both, because those functions do not depend on the platform.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

#ifdef _WIN32
TEST(Path, CleansAndJoinsWindowsPaths) {
  // Pairs of input and expected result. The fourth keeps the share as its volume, so ".." removes
  // only "a"; the fifth keeps the one ".." that has nothing left to remove.
  const std::pair<const char*, const char*> clean[] = {
      {R"(C:\Games\FFXIV\..\FFXIV\game\)", R"(C:\Games\FFXIV\game)"},
      {"C:/a//b/./c", R"(C:\a\b\c)"},
      {R"(C:\..\x)", R"(C:\x)"},
      {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {"a/../../b", R"(..\b)"},
      {"", "."},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath({R"(C:\Games)", "game", "ffxivgame.ver"}), R"(C:\Games\game\ffxivgame.ver)");
  EXPECT_EQ(DirName(R"(C:\Games\kestrune.exe)"), R"(C:\Games)");
  EXPECT_EQ(BaseName(R"(C:\Games\kestrune.exe)"), "kestrune.exe");
}
#else
TEST(Path, CleansAndJoinsPosixPaths) {
  const std::pair<const char*, const char*> clean[] = {
      {"/games/ffxiv/../ffxiv/game/", "/games/ffxiv/game"}, {"a//b/./c", "a/b/c"}, {"/../x", "/x"},
      {"a/../../b", "../b"}, {"", "."},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath({"/games", "game", "ffxivgame.ver"}), "/games/game/ffxivgame.ver");
  EXPECT_EQ(DirName("/games/kestrune"), "/games");
  EXPECT_EQ(BaseName("/games/kestrune"), "kestrune");
}
#endif

TEST(Path, WindowsFileNames) {
  for (const char* device : {"CON", "nul", "Aux.1.0", "com1", "LPT9.dll", "con .txt", "conin$", "COM\xc2\xb9"}) {
    EXPECT_TRUE(IsDeviceName(device)) << device;
  }
  // Near misses: a longer word, two digits, no digit, a version number, and a device name with
  // something added behind or in front.
  for (const char* plain : {"CONSOLE", "com10", "lpt", "9.0.0.1", "nul_", "xcon"}) EXPECT_FALSE(IsDeviceName(plain)) << plain;
  for (const char* trimmed : {"1.0.0.", "1.0.0 ", "a. ."}) EXPECT_TRUE(HasTrimmedEnd(trimmed)) << trimmed;
  for (const char* kept : {"1.0.0", ".hidden", ""}) EXPECT_FALSE(HasTrimmedEnd(kept)) << kept;

  const std::pair<const char*, const char*> same[] = {
      {"9.0-Beta", "9.0-beta"}, {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"}, {"\xd0\x96", "\xd0\xb6"}, {"", ""}};
  for (const auto& [a, b] : same) EXPECT_TRUE(SameFileName(a, b)) << a << " " << b;
  // The last pair shows that a trailing blank counts as a difference here; SameFileName does no
  // trimming, and HasTrimmedEnd has to be asked separately.
  const std::pair<const char*, const char*> other[] = {{"9.0-beta", "9.0-beta2"}, {"a", "b"}, {"1.0", "1.0 "}};
  for (const auto& [a, b] : other) EXPECT_FALSE(SameFileName(a, b)) << a << " " << b;
}

}  // namespace
}  // namespace base
