// The main window as start-up builds it, and the settings that its controls
// change, driven through real Win32 messages.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/internal/app_testing.h"
#include "app/testing/ui_fixture.h"
#include "base/path.h"
#include "base/utf.h"

namespace app {
namespace {

using uitest::Click;
using uitest::Flush;
using uitest::AppLog;
using uitest::PostKey;
using uitest::PumpUntil;
using uitest::Ui;
using uitest::UiOptions;

// Reads the store back from disk, not from the running app. A failed load marks the test as failed
// and then yields defaults, so the comparisons after it still run.
config::Config Stored() {
  auto loaded = config::Load();
  EXPECT_TRUE(loaded.has_value());
  return loaded.value_or(config::Config{});
}

// Looks for the file itself, so a test can tell a save from a change that only reached memory or a
// label.
bool StoreExists() { return base::PathExists(config::Path().value_or("")); }

TEST(Window, FirstStartShowsEmptyFieldsAndFixedSizeForm) {
  Ui ui;
  app& a = ui.a();
  EXPECT_EQ(winui::GetText(a.controls().form), "Kestrune");
  EXPECT_EQ(winui::GetText(a.controls().user), "");
  EXPECT_EQ(winui::GetText(a.controls().pass), "");
  EXPECT_EQ(winui::GetText(a.controls().otp), "");
  EXPECT_FALSE(winui::IsChecked(a.controls().dlmChk));
  EXPECT_EQ(winui::GetText(a.controls().pathLbl), "Game folder: not set");
  EXPECT_EQ(winui::GetText(a.controls().statusLbl), "Enter your credentials and press Log in.");
  EXPECT_TRUE(IsWindowVisible(a.controls().form));

  // The outer size is the one for a 470 x 216 client area with the sizing
  // border and maximise box still present; both went afterwards.
  RECT expected{0, 0, 470, 216};
  // The style passed here still includes the two flags that the form must lack below; the form's
  // present style could give another size.
  AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT | WS_EX_APPWINDOW);
  RECT actual{};
  GetWindowRect(a.controls().form, &actual);
  EXPECT_EQ(actual.right - actual.left, expected.right - expected.left);
  EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top);
  const LONG_PTR style = GetWindowLongPtrW(a.controls().form, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);

  // Only the password is masked.
  EXPECT_NE(GetWindowLongPtrW(a.controls().pass, GWL_STYLE) & ES_PASSWORD, 0);
  EXPECT_EQ(SendMessageW(a.controls().pass, EM_GETPASSWORDCHAR, 0, 0), L'*');
  EXPECT_EQ(GetWindowLongPtrW(a.controls().otp, GWL_STYLE) & ES_PASSWORD, 0);
  EXPECT_EQ(GetWindowLongPtrW(a.controls().user, GWL_STYLE) & ES_PASSWORD, 0);
}

TEST(Window, ControlsUseTheSystemMessageFont) {
  Ui ui;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  // One control of each kind: a field, a label, a button and the check box, plus a button held
  // outside Controls.
  for (HWND control : {ui.controls().user, ui.controls().statusLbl, ui.controls().loginBtn, ui.controls().dlmChk, ui.buttons.seBtn}) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr) << "a control kept the System font";
    LOGFONTW used{};
    GetObjectW(font, sizeof used, &used);
    EXPECT_EQ(std::wstring(used.lfFaceName), std::wstring(metrics.lfMessageFont.lfFaceName));
    EXPECT_EQ(used.lfHeight, metrics.lfMessageFont.lfHeight);
  }
}

TEST(Window, StoredSettingsFillTheForm) {
  UiOptions options;
  options.storeIt = true;
  // The ü and the quotation mark show that text outside ASCII and special characters survive being
  // saved and loaded on the way to the fields.
  options.stored = {"D:\\Games\\Some Publisher\\FFXIV ü", "alice", "p\"w", true};
  Ui ui(options);
  EXPECT_EQ(winui::GetText(ui.controls().pathLbl), "Game folder: D:\\Games\\Some Publisher\\FFXIV ü");
  EXPECT_EQ(winui::GetText(ui.controls().user), "alice");
  EXPECT_EQ(winui::GetText(ui.controls().pass), "p\"w");
  EXPECT_EQ(winui::GetText(ui.controls().otp), "");
  EXPECT_TRUE(winui::IsChecked(ui.controls().dlmChk));
}

TEST(Window, CheckBoxClickSavesTheStateAfterTheClick) {
  Ui ui;
  // The box starts unticked, so the first click must store true; saving the state from before the
  // click would store false. The further rounds check both directions.
  for (bool expected : {true, false, true}) {
    Click(ui.controls().dlmChk);
    Flush(ui.form());
    EXPECT_EQ(winui::IsChecked(ui.controls().dlmChk), expected);
    EXPECT_EQ(Stored().Dalamud, expected);
    EXPECT_TRUE(AppLog().Has(expected ? "native click: dalamud enabled=true"
                                      : "native click: dalamud enabled=false"));
  }
  // The log is not cleared between rounds: three clicks, three actions, so none acted twice.
  EXPECT_EQ(AppLog().Count("native click: LBUTTONUP on dlmChk -> acting"), 3);
}

// Space on a focused control is a press of it: the same action as a click,
// once per key press, under the same guards.
TEST(Window, SpaceOnTheCheckBoxTogglesAndSavesLikeAClick) {
  Ui ui;
  for (bool expected : {true, false}) {
    SetFocus(ui.controls().dlmChk);
    PostKey(ui.controls().dlmChk, VK_SPACE);
    Flush(ui.form());
    EXPECT_EQ(winui::IsChecked(ui.controls().dlmChk), expected);
    ASSERT_TRUE(StoreExists());
    EXPECT_EQ(Stored().Dalamud, expected);
  }
  // Comparing the whole log, not single lines, also catches a second action for one press.
  EXPECT_EQ(AppLog().Lines(),
            (std::vector<std::string>{"native click: Space on dlmChk -> acting", "native click: dalamud enabled=true",
                                      "native click: Space on dlmChk -> acting", "native click: dalamud enabled=false"}));
}

TEST(Window, SpaceOnLogInStartsOneLoginAndMeetsTheBusyGuard) {
  UiOptions options;
  options.storeIt = true;
  // With an empty path startLogin would ask for a folder before handing over the request.
  options.stored.GamePath = "C:\\Games\\XIV";
  Ui ui(options);
  // Held down (the key repeats), released once: one press. A second press
  // queued behind it meets the login under way.
  SetFocus(ui.controls().loginBtn);
  PostMessageW(ui.controls().loginBtn, WM_KEYDOWN, VK_SPACE, 1);
  // Bit 30 of the last value says the key was already down, which marks this message as a repeat:
  // 0x40000001 is that bit plus a repeat count of 1.
  PostMessageW(ui.controls().loginBtn, WM_KEYDOWN, VK_SPACE, 0x40000001);
  PostMessageW(ui.controls().loginBtn, WM_KEYUP, VK_SPACE, 0xC0000001);
  Flush(ui.form());
  // Flush is enough here: the request is recorded on the UI thread, before the stub's task starts.
  ASSERT_EQ(ui.requests.size(), 1u);
  EXPECT_EQ(AppLog().Count("native click: Space on loginBtn -> acting"), 1);
  EXPECT_EQ(AppLog().Count("login starting from UI thread"), 1);
  // The keyboard stays usable: when the button comes back, so does the
  // focus it lost while disabled.
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return IsWindowEnabled(ui.controls().loginBtn) != FALSE; }));
  EXPECT_EQ(GetFocus(), ui.controls().loginBtn);
  // A key released without its press on the button (focus came with the key
  // held) is no press.
  PostMessageW(ui.controls().loginBtn, WM_KEYUP, VK_SPACE, 0xC0000001);
  // Without this the checks below would pass simply because the release had not been handled yet.
  Flush(ui.form());
  EXPECT_EQ(ui.requests.size(), 1u);
  EXPECT_EQ(AppLog().Count("native click: Space on loginBtn -> acting"), 1);
}

TEST(Window, EnterOnAFocusedButtonPressesItButNeverTicksTheCheckBox) {
  UiOptions options;
  options.storeIt = true;
  options.stored.GamePath = "C:\\Games\\XIV";
  Ui ui(options);
  SetFocus(ui.controls().loginBtn);
  // Held down: the repeats are no further presses.
  PostMessageW(ui.controls().loginBtn, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(ui.controls().loginBtn, WM_KEYDOWN, VK_RETURN, 0x40000001);
  PostMessageW(ui.controls().loginBtn, WM_KEYUP, VK_RETURN, 0xC0000001);
  Flush(ui.form());
  EXPECT_EQ(ui.requests.size(), 1u);
  EXPECT_EQ(AppLog().Count("native click: Enter on loginBtn -> acting"), 1);

  SetFocus(ui.controls().dlmChk);
  PostKey(ui.controls().dlmChk, VK_RETURN);
  Flush(ui.form());
  EXPECT_FALSE(winui::IsChecked(ui.controls().dlmChk));
  // Enter must do nothing here, so the log is checked as well as the tick: an action without a
  // visible change would be missed otherwise.
  EXPECT_FALSE(AppLog().Has("native click: Enter on dlmChk -> acting"));
}

TEST(Window, SpaceOnTheOfficialLauncherButtonMeetsTheCooldown) {
  Ui ui;
  // A folder that the test never creates, so the button's action has no installed launcher to find
  // there.
  ui.a().setGamePath(ui.dir.Join("no game"));
  SetFocus(ui.buttons.seBtn);
  // Both presses are queued before either is handled: the second meets the
  // cooldown however slowly the machine runs.
  PostKey(ui.buttons.seBtn, VK_SPACE);
  PostKey(ui.buttons.seBtn, VK_SPACE);
  Flush(ui.form());
  // Exactly one of the two queued presses acts, and exactly one cooldown starts.
  EXPECT_EQ(AppLog().Count("native click: Space on seBtn -> acting"), 1);
  EXPECT_EQ(AppLog().Count("official-launcher button disabled for 3000 ms cooldown"), 1);
}

TEST(Window, CloseRequestQuitsAndDestroysTheForm) {
  Ui ui;
  ui.a().closeApp();
  // This test reads messages itself because PumpUntil and Flush throw WM_QUIT away. GetMessageW
  // returns 0 for that message, which ends the loop with it still in msg; quit is set only
  // afterwards.
  bool quit = false;
  MSG msg{};
  while (!quit && GetMessageW(&msg, nullptr, 0, 0) > 0) winui::Dispatch(ui.form(), msg);
  quit = msg.message == WM_QUIT;
  EXPECT_TRUE(quit);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_FALSE(IsWindow(ui.form()));
  EXPECT_EQ(AppLog().Lines(), (std::vector<std::string>{"closing app after launch",
                                                        "close requested: posting WM_QUIT and destroying window"}));
}

// One answer to the folder question and whether it must be saved. No value means cancel; an empty
// string is a confirmed answer without a path, and must change as little as a cancel.
struct FolderCase {
  const char* name;
  std::optional<std::string> answer;
  bool saved;
};

class BrowseFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(BrowseFolder, ConfirmedFolderIsSavedAtOnceCancelChangesNothing) {
  const FolderCase& c = GetParam();
  Ui ui;
  std::string prompt;
  // Replaces the system dialog. The lambda refers to prompt and c, so both must live until the
  // Flush below has run the click.
  internal::AppTesting::setPromptFolder(ui.a(), [&](HWND owner, std::string_view p) {
    EXPECT_EQ(owner, ui.form());
    prompt = p;
    return c.answer;
  });
  Click(ui.buttons.browseBtn);
  Flush(ui.form());
  // prompt stays empty if the question is never asked, so this also proves that the cancelled case
  // got as far as asking.
  EXPECT_EQ(prompt, "Select the FFXIV install folder (the one containing game/)");
  EXPECT_EQ(StoreExists(), c.saved);
  if (c.saved) {
    EXPECT_EQ(Stored().GamePath, *c.answer);
    EXPECT_EQ(ui.a().gamePath(), *c.answer);
    EXPECT_EQ(winui::GetText(ui.controls().pathLbl), "Game folder: " + *c.answer);
    EXPECT_TRUE(AppLog().Has("game path set: " + *c.answer));
  } else {
    EXPECT_EQ(winui::GetText(ui.controls().pathLbl), "Game folder: not set");
    // The click is the only line allowed: neither a new path nor a save may be reported.
    EXPECT_EQ(AppLog().Lines(), std::vector<std::string>{"native click: LBUTTONUP on browseBtn -> acting"});
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, BrowseFolder,
                         ::testing::Values(FolderCase{"Confirmed", "C:\\Games\\XIV", true},
                                           FolderCase{"Cancelled", std::nullopt, false},
                                           FolderCase{"EmptyPath", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Window, RealFolderDialogIsOwnedByTheFormAndCancelChangesNothing) {
  Ui ui;
  // Must be running before the click: the dialog blocks this thread inside Flush until someone
  // answers it.
  uitest::DialogCloser closer(IDCANCEL);
  Click(ui.buttons.browseBtn);
  Flush(ui.form());
  ASSERT_GE(closer.count(), 1u);
  EXPECT_EQ(closer.seen()[0].title, "Select the FFXIV install folder (the one containing game/)");
  EXPECT_FALSE(StoreExists());
  EXPECT_EQ(winui::GetText(ui.controls().pathLbl), "Game folder: not set");
}

// A release acts only after a press on the same control and over it, as a
// Windows button's own click: dragged away it cancels, dragged back it acts,
// and a release whose press began elsewhere does nothing.
TEST(Window, AReleaseActsOnlyOverAPressOnTheSameControl) {
  // Laid out at 110 x 28 and 130 x 22, the two controls contain (20, 10), while x = -40 lies left
  // of them and y = 200 below. The last case posts only a release.
  struct Case {
    const char* name;
    std::function<void(HWND)> gesture;
    bool acts;
  } cases[] = {
      {"click", [](HWND h) { Click(h); }, true},
      {"dragged away", [](HWND h) { uitest::PressDragRelease(h, -40, 5); }, false},
      {"dragged below", [](HWND h) { uitest::PressDragRelease(h, 5, 200); }, false},
      {"dragged within", [](HWND h) { uitest::PressDragRelease(h, 20, 10); }, true},
      {"release without a press", [](HWND h) { PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five gestures on two controls make ten windows, each new, so that no tick, login or log line
    // carries over from the case before.
    for (const bool checkBox : {false, true}) {
      UiOptions options;
      options.storeIt = true;
      options.stored.GamePath = "C:\\Games\\XIV";
      Ui ui(options);
      const HWND target = checkBox ? ui.controls().dlmChk : ui.controls().loginBtn;
      c.gesture(target);
      Flush(ui.form());
      EXPECT_EQ(AppLog().Count(checkBox ? "native click: LBUTTONUP on dlmChk -> acting"
                                        : "native click: LBUTTONUP on loginBtn -> acting"),
                c.acts ? 1 : 0);
      if (checkBox) {
        // The box starts unticked, so ticked must equal acted; a box that ticks without its
        // action, or the reverse, fails here.
        EXPECT_EQ(winui::IsChecked(target), c.acts) << "the box and its action agree";
      } else {
        EXPECT_EQ(ui.requests.size(), c.acts ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace app
