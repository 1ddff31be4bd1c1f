#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

#ifdef _WIN32
TEST(Path, CleansAndJoinsWindowsPaths) {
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

}  // namespace
}  // namespace base
