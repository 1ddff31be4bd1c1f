// Where the keyboard focus is: at start, after a pick from the accounts,
// after a message box, and where Tab takes it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/accounts_menu.h"
#include "app/testing/accounts_fixture.h"
#include "app/winui/window.h"

namespace app {
namespace {

using uitest::Flush;
using uitest::Ui;
using uitest::UiOptions;

TEST(Focus, StartsInTheFirstFieldToFill) {
  struct Case {
    const char* name;
    config::Config stored;
    HWND Controls::*want;
  } cases[] = {
      {"fresh store", {}, &Controls::user},
      {"name without password", {"C:\\g", "bob", "", false}, &Controls::pass},
      {"name and password", {"C:\\g", "bob", "pass-b", false}, &Controls::otp},
      {"with a stored secret", {"C:\\g", "bob", "pass-b", false, {{"bob", "pass-b", uitest::kSecretA}}},
       &Controls::loginBtn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiOptions options;
    options.storeIt = true;
    options.stored = c.stored;
    Ui ui(options);
    Flush(ui.form());
    EXPECT_EQ(GetFocus(), ui.controls().*c.want);
  }
}

TEST(Focus, PickingAnAccountPutsItWhereThatAccountGoesOn) {
  Ui ui(uitest::twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  ASSERT_TRUE(selectAccount(ui.a(), "alice & co"));  // has a secret
  EXPECT_EQ(GetFocus(), ui.controls().loginBtn);
  ASSERT_TRUE(selectAccount(ui.a(), "bob"));
  EXPECT_EQ(GetFocus(), ui.controls().otp);
}

// As a dialog box does: the control that had the focus has it again once a
// message box is answered; one disabled meanwhile hands it to the next in
// Tab order.
TEST(Focus, ComesBackAfterAMessageBox) {
  Ui ui;
  for (const bool disableIt : {false, true}) {
    SCOPED_TRACE(disableIt);
    SetFocus(ui.controls().pass);
    ASSERT_EQ(GetFocus(), ui.controls().pass);
    // Answers the box, first disabling the field when asked to.
    std::thread answer([&] {
      HWND box = nullptr;
      for (int i = 0; i < 1000 && box == nullptr; ++i) {
        box = FindWindowW(L"#32770", L"Title");
        if (box == nullptr || !IsWindowVisible(box)) box = nullptr, Sleep(10);
      }
      if (box == nullptr) return;
      if (disableIt) EnableWindow(ui.controls().pass, FALSE);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    (void)winui::ShowMessageBox(ui.form(), "Title", "Text", MB_OK);
    answer.join();
    Flush(ui.form());
    EXPECT_EQ(GetFocus(), disableIt ? ui.controls().otp : ui.controls().pass);
    EnableWindow(ui.controls().pass, TRUE);
  }
}

// Tab goes in screen order: the three fields, "...", "Log in", the check
// box between the two buttons, then "Open official launcher".
TEST(Focus, TabGoesInScreenOrder) {
  Ui ui;
  const Controls& c = ui.controls();
  const std::vector<HWND> want = {c.user, c.pass, c.otp, ui.buttons.browseBtn, c.loginBtn, c.dlmChk, ui.buttons.seBtn,
                                  c.user};
  std::vector<HWND> seen = {c.user};
  for (HWND at = c.user; seen.size() < want.size();) {
    at = GetNextDlgTabItem(ui.form(), at, FALSE);
    seen.push_back(at);
  }
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace app
