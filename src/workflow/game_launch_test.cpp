/*
 * Tests how the launch settings are resolved, what the launch argument holds, and which start
 * StartGame takes. The settings tests set the environment or write a version file and compare the
 * resolved values. The StartGame tests work in a temporary game folder, where a small test program
 * takes the client's place and records how it was started. That record is the evidence for the
 * plain start, and its absence shows that the plugin path did not start the client as well.
 */
#include "workflow/game_launch.h"

#include "workflow/internal/game_launch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/path.h"
#include "sys/file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace workflow {
namespace {

using internal::buildLaunchArgs;
using internal::language;
using internal::launchPairs;

// Both forms of the language are checked against one table. Signs and leading zeros are accepted,
// as in "+2", "02" and "-0", while spaces, a double sign and numbers above 3 fall back to 1.
TEST(LaunchSettings, LanguageAndRegionFromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::string> langs[] = {
      {std::nullopt, "1"}, {"", "1"}, {"4", "1"}, {"-1", "1"}, {"x", "1"}, {" 2", "1"}, {"2 ", "1"},
      {"0", "0"},          {"2", "2"}, {"3", "3"}, {"02", "2"}, {"+2", "2"}, {"++2", "1"}, {"-0", "0"},
  };
  for (const auto& [env, want] : langs) {
    testsupport::ScopedEnv lang("FFXIV_LANG", env);
    EXPECT_EQ(language(), want) << "FFXIV_LANG=" << env.value_or("<unset>");
    EXPECT_EQ(langInt(), std::stoi(want));
  }
  const std::pair<std::optional<std::string>, int> regions[] = {
      {"2", 2}, {"1", 1}, {"3", 1}, {"0", 1}, {"abc", 1}, {std::nullopt, 1}, {"02", 2}};
  for (const auto& [env, want] : regions) {
    testsupport::ScopedEnv r("FFXIV_REGION", env);
    EXPECT_EQ(region(), want) << "FFXIV_REGION=" << env.value_or("<unset>");
  }
}

// A valid FFXIV_LANG wins; then the player's choice, when it is a language
// number; then 1.
TEST(LaunchSettings, LanguageFromTheEnvironmentThenTheStoredChoice) {
  const struct {
    std::optional<std::string> env;
    std::optional<int> chosen;
    int want;
  } cases[] = {
      {std::nullopt, std::nullopt, 1}, {std::nullopt, 0, 0}, {std::nullopt, 3, 3}, {"", 2, 2},
      {std::nullopt, 4, 1},            {std::nullopt, -1, 1}, {"2", 0, 2},         {"0", 3, 0},
      {"02", std::nullopt, 2},         {"x", 2, 2},           {"4", 0, 0},         {" 1", 3, 3},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv lang("FFXIV_LANG", c.env);
    const std::string row = "FFXIV_LANG=" + c.env.value_or("<unset>") + " chosen=" +
                            (c.chosen ? std::to_string(*c.chosen) : "none");
    EXPECT_EQ(langInt(c.chosen), c.want) << row;
    EXPECT_EQ(language(c.chosen), std::to_string(c.want)) << row;
  }
  testsupport::ScopedEnv lang("FFXIV_LANG", "03");
  EXPECT_EQ(environmentLanguage(), 3);
  // Declared while the first override is still alive, so 7 replaces 03; the two are undone in
  // reverse order at the end of the test.
  testsupport::ScopedEnv bad("FFXIV_LANG", "7");
  EXPECT_EQ(environmentLanguage(), std::nullopt);
}

// Line breaks are cut from the end in any mix, but spaces and tabs stay, so " 2024.07.10 \t" comes
// back unchanged.
TEST(LaunchSettings, GameVersionFile) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"2024.07.10.0000.0000\r\n", "2024.07.10.0000.0000"},
      {"2024.07.10.0000.0000\n\r\n\r", "2024.07.10.0000.0000"},
      {" 2024.07.10 \t", " 2024.07.10 \t"},
      {"\r\n\n", "2012.01.01.0000.0000"},
      {"", "2012.01.01.0000.0000"},
      {std::nullopt, "2012.01.01.0000.0000"},
  };
  for (const auto& [content, want] : cases) {
    testsupport::TempDir dir;
    // With nullopt the file is not written at all, which keeps the missing file apart from the
    // empty one.
    if (content) dir.WriteFile(base::JoinPath({"game", "ffxivgame.ver"}), *content);
    EXPECT_EQ(readVer(dir.path()), want);
  }
}

TEST(LaunchArgs, NinePairsInOrderWithTheFullTick) {
  testsupport::TempDir dir;
  dir.WriteFile(base::JoinPath({"game", "ffxivgame.ver"}), "2024.07.10.0000.0000\n");
  // Region 2 and expansion 5 differ from each other and from the fixed pairs' values, so a
  // mixed-up field would show.
  const auth::Result result{"sid", 2, true, true, 5};
  const std::vector<sqex::LaunchPair> want = {
      {"T", "4294967295"},      {"DEV.DataPathType", "1"}, {"DEV.MaxEntitledExpansionID", "5"},
      {"DEV.TestSID", "uniq"},  {"DEV.UseSqPack", "1"},    {"SYS.Region", "2"},
      {"language", "3"},        {"resetConfig", "0"},      {"ver", "2024.07.10.0000.0000"},
  };
  // The highest 32-bit tick must print as 4294967295; taken as signed it would print as -1. Its
  // low 16 bits must still be there, since they are cleared for the encryption alone.
  EXPECT_EQ(launchPairs(0xFFFFFFFFu, result, "uniq", dir.path(), 3), want);
  // The argument is built from the running tick count, so the test checks just its fixed head and
  // tail.
  const std::string arg = buildLaunchArgs(result, "uniq", dir.path(), 3);
  EXPECT_TRUE(arg.starts_with("//**sqex0003")) << arg;
  EXPECT_TRUE(arg.ends_with("**//")) << arg;
}

// A temporary game folder that starts out without a client; a test that needs one calls
// installFakeGame first. result_ stands for a finished login.
class GameFolder : public ::testing::Test {
 protected:
  void installFakeGame() {
    // The folder has to exist first, because copy_file does not create missing parents.
    std::filesystem::create_directories(base::FsPath(dir_.Join("game")));
    std::filesystem::copy_file(base::FsPath(testsupport::TestProgram("fake_child")), base::FsPath(exe()));
    dir_.WriteFile(base::JoinPath({"game", "ffxivgame.ver"}), "2024.07.10.0000.0000");
  }
  std::string exe() const { return base::JoinPath({dir_.path(), "game", "ffxiv_dx11.exe"}); }
  testsupport::TempDir dir_;
  const auth::Result result_{"sid", 1, true, true, 4};
};

// installFakeGame is left out on purpose, and the plugin path is asked for, to show that the
// missing executable stops the launch before the plugin start is called.
TEST_F(GameFolder, MissingGameClientFailsBeforeAnythingElse) {
  bool pluginCalled = false;
  auto pid = StartGame(result_, "uniq", dir_.path(), true, std::nullopt, [&](auto&, auto&, auto&, int) -> base::Result<int> {
    pluginCalled = true;
    return 1;
  });
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Text(), "stat " + exe() + ": file does not exist");
  EXPECT_FALSE(pluginCalled);
}

TEST_F(GameFolder, PluginFrameworkPathReplacesThePlainStart) {
  installFakeGame();
  std::string seenExe, seenFolder, seenArg;
  // Outside 0 to 3, so an untouched value cannot pass for a language.
  int seenLanguage = -1;
  const PluginLaunch plugin = [&](auto& e, auto& f, auto& a, int language) -> base::Result<int> {
    seenExe = e, seenFolder = f, seenArg = a, seenLanguage = language;
    // The failure must come back from StartGame as it is, with no fall back to the plain start.
    return base::Fail("Dalamud failed to prepare (offline); launch cancelled. Fix the issue or turn Dalamud off.");
  };
  testsupport::ScopedEnv lang("FFXIV_LANG", std::nullopt);
  auto pid = StartGame(result_, "uniq", dir_.path(), true, 2, plugin);
  ASSERT_FALSE(pid);
  EXPECT_EQ(seenExe, exe());
  EXPECT_EQ(seenFolder, dir_.path());
  EXPECT_TRUE(seenArg.starts_with("//**sqex0003"));
  EXPECT_EQ(seenLanguage, 2) << "the stored choice";
  EXPECT_FALSE(base::PathExists(exe() + ".record.json")) << "the game was started plainly";
  // Same stored choice as before, but now a valid FFXIV_LANG is set, so the number handed to the
  // plugin start changes from 2 to 0.
  testsupport::ScopedEnv envLang("FFXIV_LANG", "0");
  (void)StartGame(result_, "uniq", dir_.path(), true, 2, plugin);
  EXPECT_EQ(seenLanguage, 0) << "FFXIV_LANG wins";
}

TEST_F(GameFolder, PlainStartRunsTheClientInItsFolderWithOneArgument) {
  installFakeGame();
  // The empty plugin start also shows that the plain path does not call it.
  auto pid = StartGame(result_, "uniq", dir_.path(), false, std::nullopt, nullptr);
  ASSERT_TRUE(pid) << pid.error().Text();
  EXPECT_GT(*pid, 0);
  const std::string recordPath = exe() + ".record.json";
  // Until it can be read, not until it exists: under Windows the fake
  // client's move of the record into place keeps it unopenable for a moment.
  base::Result<std::string> text = sys::ReadFileAll(recordPath);
  // Up to 600 tries 50 ms apart, so the fake client has about 30 seconds to leave its record.
  for (int i = 0; i < 600 && !text; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = sys::ReadFileAll(recordPath);
  }
  ASSERT_TRUE(text) << "the fake client left no record: " << text.error().Text();
  // With exceptions turned off, bad JSON gives a discarded value, which the is_object check below
  // reports together with the text.
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(record.is_object()) << recordPath << " holds: " << *text;
  const auto args = record["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(args[0].starts_with("//**sqex0003") && args[0].ends_with("**//")) << args[0];
  EXPECT_EQ(base::CleanPath(record["cwd"].get<std::string>()), base::JoinPath({dir_.path(), "game"}));
  // startPlain sets no mode for stdin, so this pins down what the client gets by default: an input
  // that is already at its end.
  EXPECT_TRUE(record["stdin_eof"].get<bool>());
}

}  // namespace
}  // namespace workflow
