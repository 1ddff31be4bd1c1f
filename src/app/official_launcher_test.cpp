// The "Open official launcher" button with a stand-in official launcher
// (the fake_child test program copied to game\boot\ffxivboot64.exe).
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/internal/app_testing.h"
#include "app/testing/ui_fixture.h"
#include "base/path.h"
#include "sys/file.h"
#include "tests/support/programs.h"

namespace app {
namespace {

using uitest::Click;
using uitest::Flush;
using uitest::AppLog;
using uitest::PumpUntil;
using uitest::ReadClipboard;
using uitest::Ui;
using uitest::UiOptions;
using uitest::WriteClipboard;

constexpr char kCopied[] = "Password is on the clipboard \u2014 press Ctrl+V in the official launcher's login form.";
constexpr char kNotCopied[] = "Official launcher opened; enter your credentials there.";
constexpr char kUntouched[] = "clipboard before the click";

// A game folder whose boot folder holds the stand-in; returns the folder.
std::string MakeGameFolder(const testsupport::TempDir& dir) {
  const std::string game = dir.Join("FFXIV Game");
  const std::string boot = base::JoinPath({game, "boot"});
  std::filesystem::create_directories(base::FsPath(boot));
  std::filesystem::copy_file(base::FsPath(testsupport::TestProgram("fake_child")),
                             base::FsPath(base::JoinPath({boot, "ffxivboot64.exe"})));
  return game;
}

nlohmann::json WaitForRecord(Ui& ui, const std::string& game) {
  const std::string record = base::JoinPath({game, "boot", "ffxivboot64.exe.record.json"});
  // Waits until it can be read, not until it exists: the stand-in moves it
  // into place, and the handle of that move refuses other openers until the
  // stand-in closes it.
  std::string text;
  EXPECT_TRUE(PumpUntil(ui.form(), [&] {
    auto read = sys::ReadFileAll(record);
    if (read) text = *read;
    return read.has_value();
  })) << "the official launcher never ran";
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << record << " holds: " << text;
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

bool IsFormatOnClipboard(const wchar_t* name) {
  return IsClipboardFormatAvailable(RegisterClipboardFormatW(name)) != FALSE;
}

struct PasswordCase {
  const char* name;
  const char* field;
  const char* saved;
  const char* clipboard;  // what the clipboard holds afterwards
  const char* status;
};

class OfficialLauncher : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(OfficialLauncher, StartsInBootWithThePasswordOnTheClipboard) {
  const PasswordCase& c = GetParam();
  UiOptions options;
  options.storeIt = true;
  options.stored.Pass = c.saved;
  Ui ui(options);
  const std::string game = MakeGameFolder(ui.dir);
  ui.a().setGamePath(game);
  winui::SetText(ui.controls().pass, c.field);
  WriteClipboard(kUntouched);

  Click(ui.buttons.seBtn);
  const nlohmann::json record = WaitForRecord(ui, game);
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return winui::GetText(ui.controls().statusLbl) == c.status; }));

  EXPECT_EQ(record.value("cwd", ""), base::JoinPath({game, "boot"}));
  EXPECT_EQ(record.value("args", nlohmann::json::array()), nlohmann::json::array());
  EXPECT_EQ(record.value("stdin_eof", false), true);
  EXPECT_EQ(ReadClipboard(), c.clipboard);
  const bool copied = std::string(c.clipboard) != kUntouched;
  EXPECT_TRUE(AppLog().Has("official launcher started (dir " + game +
                           ", password copied=" + (copied ? "true" : "false") + ")"));
  if (copied) {
    // Kept out of clipboard history and cloud sync.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsFormatOnClipboard(L"ExcludeClipboardContentFromMonitorProcessing"));
    EXPECT_TRUE(IsFormatOnClipboard(L"CanIncludeInClipboardHistory"));
    EXPECT_TRUE(IsFormatOnClipboard(L"CanUploadToCloudClipboard"));
    CloseClipboard();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, OfficialLauncher,
    ::testing::Values(PasswordCase{"FieldWins", "typed pässword", "saved", "typed pässword", kCopied},
                      PasswordCase{"SavedWhenFieldEmpty", "", "saved secret", "saved secret", kCopied},
                      PasswordCase{"NoneAtAll", "", "", kUntouched, kNotCopied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfficialLauncherButton, MissingBootProgramNamesTheFolder) {
  Ui ui;
  const std::string game = ui.dir.Join("empty game");
  std::filesystem::create_directories(base::FsPath(base::JoinPath({game, "boot", "ffxivboot64.exe"})));
  ui.a().setGamePath(game);
  winui::SetText(ui.controls().pass, "secret");
  WriteClipboard(kUntouched);
  Click(ui.buttons.seBtn);
  const std::string status = "ffxivboot64.exe not found in " + game + "\\boot";
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return winui::GetText(ui.controls().statusLbl) == status; }));
  EXPECT_TRUE(AppLog().Has("official launcher not found at " + game + "\\boot\\ffxivboot64.exe"));
  EXPECT_EQ(ReadClipboard(), kUntouched);
}

TEST(OfficialLauncherButton, PasswordLeavesTheClipboardWhenTheLauncherCannotStart) {
  Ui ui;
  const std::string game = ui.dir.Join("broken game");
  ui.dir.WriteFile(base::JoinPath({"broken game", "boot", "ffxivboot64.exe"}), "not a program");
  ui.a().setGamePath(game);
  winui::SetText(ui.controls().pass, "secret");
  WriteClipboard(kUntouched);
  Click(ui.buttons.seBtn);
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return winui::GetText(ui.controls().statusLbl).starts_with("Could not start"); }));
  EXPECT_TRUE(AppLog().Has("password removed from the clipboard"));
  EXPECT_EQ(ReadClipboard(), "");
}

TEST(OfficialLauncherButton, FolderChosenInThePromptIsSavedEvenWhenNothingStarts) {
  Ui ui;
  const std::string game = ui.dir.Join("chosen");
  internal::AppTesting::setPromptFolder(ui.a(), [&](HWND, std::string_view) { return std::optional<std::string>(game); });
  Click(ui.buttons.seBtn);
  ASSERT_TRUE(PumpUntil(ui.form(), [&] {
    return winui::GetText(ui.controls().statusLbl) == "ffxivboot64.exe not found in " + game + "\\boot";
  }));
  EXPECT_EQ(config::Load().value_or(config::Config{}).GamePath, game);
  EXPECT_EQ(winui::GetText(ui.controls().pathLbl), "Game folder: " + game);
}

TEST(OfficialLauncherButton, CooldownSwallowsASecondClickThenReenables) {
  Ui ui;
  ui.a().setGamePath(ui.dir.Join("no game"));
  // Both clicks are queued before either is handled, so the second meets the
  // cooldown however slowly the machine runs; the cooldown's timer message
  // cannot come between two queued clicks.
  Click(ui.buttons.seBtn);
  Click(ui.buttons.seBtn);
  Flush(ui.form());
  EXPECT_EQ(AppLog().Count("official-launcher button disabled for 3000 ms cooldown"), 1);
  EXPECT_EQ(AppLog().Count("native click: LBUTTONUP on seBtn -> acting"), 1);

  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return IsWindowEnabled(ui.buttons.seBtn) != FALSE; }));
  EXPECT_TRUE(AppLog().Has("official-launcher button re-enabled"));
  Click(ui.buttons.seBtn);
  Flush(ui.form());
  EXPECT_EQ(AppLog().Count("official-launcher button disabled for 3000 ms cooldown"), 2);
}

TEST(Clipboard, TextWithAZeroCharacterIsRefusedAfterEmptying) {
  WriteClipboard(kUntouched);
  const base::Status status = setClipboardText(std::string("a\0b", 3));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "UTF16 conversion: text contains a NUL character");
  EXPECT_EQ(ReadClipboard(), "");
}

}  // namespace
}  // namespace app
