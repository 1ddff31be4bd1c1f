// One click to the game in the real window: the system menu's automatic
// login, desktop shortcut and game language, and the automatic login at
// start with its Shift rule.
#include <gtest/gtest.h>

#include <set>

#include "app/accounts_menu.h"
#include "app/internal/app_testing.h"
#include "app/shortcut.h"
#include "app/startup.h"
#include "app/testing/accounts_fixture.h"
#include "base/path.h"
#include "base/utf.h"
#include "sys/file.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using uitest::AppLog;
using uitest::Flush;
using uitest::Ui;
using uitest::UiOptions;
using uitest::command;
using uitest::kSecretA;
using uitest::stored;
using uitest::twoAccounts;

struct MenuItem {
  std::string text;
  bool checked, grayed;
  bool operator==(const MenuItem&) const = default;
};

// The system menu's item with command id, as the menu shows it when opened.
MenuItem systemItem(HWND form, UINT id) {
  const HMENU menu = GetSystemMenu(form, FALSE);
  SendMessageW(form, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
  wchar_t text[256] = {};
  GetMenuStringW(menu, id, text, 256, MF_BYCOMMAND);
  const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
  return {base::Narrow(text), (state & MF_CHECKED) != 0, (state & MF_GRAYED) != 0};
}

// The items of the "Game language" submenu, after the menu has been opened.
std::vector<MenuItem> languageItems(HWND form) {
  const HMENU menu = GetSystemMenu(form, FALSE);
  SendMessageW(form, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
  HMENU sub = nullptr;
  for (int i = 0; i < GetMenuItemCount(menu) && sub == nullptr; ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
    if (std::wstring(text) == L"Game &language") sub = GetSubMenu(menu, i);
  }
  std::vector<MenuItem> items;
  if (sub == nullptr) {
    ADD_FAILURE() << "no Game language submenu";
    return items;
  }
  for (int i = 0; i < GetMenuItemCount(sub); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(sub, i, text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(sub, i, MF_BYPOSITION);
    if (state & MF_SEPARATOR) continue;
    items.push_back({base::Narrow(text), (state & MF_CHECKED) != 0, (state & MF_GRAYED) != 0});
  }
  return items;
}

UiOptions withAutoLogin(const char* user) {
  UiOptions options = twoAccounts();
  for (auto& account : options.stored.Accounts) account.AutoLogin = account.User == user;
  return options;
}

TEST(AutoLoginMenu, ChecksPerAccountAndStoresTheChoice) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const config::Config before = stored();
  EXPECT_EQ(systemItem(ui.form(), kAutoLoginCommand), (MenuItem{"Log in &automatically at start", false, false}));

  command(ui.form(), kAutoLoginCommand);
  EXPECT_TRUE(config::FindAccount(stored(), "bob")->AutoLogin);
  EXPECT_FALSE(config::FindAccount(stored(), "alice & co")->AutoLogin);
  EXPECT_TRUE(systemItem(ui.form(), kAutoLoginCommand).checked);
  EXPECT_TRUE(AppLog().Has("automatic login turned on for \"bob\""));

  // Per account: alice's is off, and stays so.
  command(ui.form(), kFirstAccountCommand + 16);
  EXPECT_FALSE(systemItem(ui.form(), kAutoLoginCommand).checked);
  command(ui.form(), kFirstAccountCommand);
  command(ui.form(), kAutoLoginCommand);
  EXPECT_FALSE(config::FindAccount(stored(), "bob")->AutoLogin);
  EXPECT_TRUE(AppLog().Has("automatic login turned off for \"bob\""));
  EXPECT_EQ(stored(), before);

  winui::SetText(ui.controls().user, "");
  EXPECT_TRUE(systemItem(ui.form(), kAutoLoginCommand).grayed) << "no account to log in";
  command(ui.form(), kAutoLoginCommand);
  EXPECT_EQ(stored(), before);
}

// The start as a returning player makes it: which account logs in by
// itself, and when none does.
TEST(AutoLoginAtStart, LogsInTheSelectedAccountUnlessShiftIsHeld) {
  const struct {
    const char* name;
    const char* autoLogin;  // the account that has it on
    std::optional<std::string> account;  // --account
    bool shift;
    const char* loggedIn;  // nullptr: no login
    const char* line;      // the line logged, if any
  } cases[] = {
      {"most recent", "bob", std::nullopt, false, "bob", "automatic login for \"bob\""},
      {"the one named", "alice & co", "alice & co", false, "alice & co", "automatic login for \"alice & co\""},
      {"named in other letter case", "alice & co", "ALICE & co", false, "alice & co",
       "automatic login for \"alice & co\""},
      {"shift held", "bob", std::nullopt, true, nullptr, "automatic login skipped: Shift held"},
      {"another account has it", "alice & co", std::nullopt, false, nullptr, nullptr},
      {"named account lacks it", "bob", "alice & co", false, nullptr, nullptr},
      {"named account unknown", "bob", "nobody", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ui ui(withAutoLogin(c.autoLogin));
    int shiftAsked = 0;
    internal::AppTesting::setShiftHeld(ui.a(), [&] {
      ++shiftAsked;
      return c.shift;
    });
    setUpAccounts(ui.a(), c.account);
    AppLog().Clear();
    automaticLogin(ui.a(), c.account);
    Flush(ui.form());
    const auto lines = AppLog().Lines();
    if (c.loggedIn == nullptr) {
      EXPECT_TRUE(ui.requests.empty());
      EXPECT_FALSE(AppLog().Has("login starting from UI thread"));
    } else {
      ASSERT_EQ(ui.requests.size(), 1u);
      EXPECT_EQ(ui.requests[0].user, c.loggedIn);
      EXPECT_EQ(ui.requests[0].pass, c.loggedIn == std::string("bob") ? "pass-b" : "pass-a");
      // The click's own lines follow: the same operation runs.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[1], "login button enabled=false");
      EXPECT_EQ(lines[2], "login starting from UI thread");
    }
    if (c.line != nullptr) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
    EXPECT_EQ(shiftAsked, c.line != nullptr ? 1 : 0) << "Shift matters only to an automatic login";
    EXPECT_EQ(config::FindAccount(stored(), c.autoLogin)->AutoLogin, true) << "the choice stays";
  }
}

TEST(AutoLoginAtStart, NeedsARememberedPassword) {
  UiOptions options = withAutoLogin("bob");
  options.stored.Pass = "";
  options.stored.Accounts[0].Pass = "";
  Ui ui(options);
  setUpAccounts(ui.a(), std::nullopt);
  automaticLogin(ui.a(), std::nullopt);
  Flush(ui.form());
  EXPECT_TRUE(ui.requests.empty());
}

TEST(ShortcutMenu, WritesTheCurrentAccountsLinkAndSaysSo) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), "alice & co");
  testsupport::TempDir desktop;
  std::vector<std::string> asked;
  internal::AppTesting::setWriteShortcut(ui.a(), [&](std::string_view account) {
    asked.emplace_back(account);
    return createAccountShortcut(account, desktop.path());
  });
  EXPECT_EQ(systemItem(ui.form(), kShortcutCommand), (MenuItem{"Create desktop s&hortcut", false, false}));
  command(ui.form(), kShortcutCommand);
  Flush(ui.form());
  EXPECT_EQ(asked, std::vector<std::string>{"alice & co"});
  EXPECT_EQ(winui::GetText(ui.controls().statusLbl), "Shortcut created on the desktop: Kestrune - alice & co");
  const std::string link = desktop.Join("Kestrune - alice & co.lnk");
  EXPECT_TRUE(base::PathExists(link));
  EXPECT_TRUE(AppLog().Has("desktop shortcut created: " + link));

  // A failure is told in the status line and the log.
  internal::AppTesting::setWriteShortcut(ui.a(), [&](std::string_view account) {
    return createAccountShortcut(account, desktop.Join("gone"));
  });
  command(ui.form(), kShortcutCommand);
  Flush(ui.form());
  const std::string status = winui::GetText(ui.controls().statusLbl);
  EXPECT_TRUE(status.starts_with("desktop shortcut: IPersistFile::Save: ")) << status;
  EXPECT_TRUE(AppLog().Has("desktop shortcut failed: " + status));

  winui::SetText(ui.controls().user, "");
  EXPECT_TRUE(systemItem(ui.form(), kShortcutCommand).grayed);
}

TEST(LanguageMenu, TheChoiceIsStoredAndGoesWithTheLogin) {
  testsupport::ScopedEnv lang("FFXIV_LANG", std::nullopt);
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const std::string before = uitest::storeBytes();
  EXPECT_EQ(languageItems(ui.form()), (std::vector<MenuItem>{{"&Japanese", false, false},
                                                             {"&English", true, false},
                                                             {"&German", false, false},
                                                             {"&French", false, false}}))
      << "nothing stored: the default";
  EXPECT_EQ(uitest::storeBytes(), before) << "showing the default stores nothing";

  command(ui.form(), kFirstLanguageCommand + 2 * 16);
  EXPECT_EQ(stored().Language, 2);
  EXPECT_TRUE(AppLog().Has("game language set to 2"));
  const auto items = languageItems(ui.form());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[2].checked);
  EXPECT_FALSE(items[1].checked);

  ui.a().startLogin();
  Flush(ui.form());
  ASSERT_EQ(ui.requests.size(), 1u);
  EXPECT_EQ(ui.requests[0].language, 2);
}

TEST(LanguageMenu, FFXIV_LANGDecidesAndSaysSo) {
  testsupport::ScopedEnv lang("FFXIV_LANG", "03");
  UiOptions options = twoAccounts();
  options.stored.Language = 0;
  Ui ui(options);
  setUpAccounts(ui.a(), std::nullopt);
  EXPECT_EQ(languageItems(ui.form()), (std::vector<MenuItem>{{"Set by FFXIV_LANG", false, true},
                                                             {"&Japanese", false, true},
                                                             {"&English", false, true},
                                                             {"&German", false, true},
                                                             {"&French", true, true}}));
  testsupport::ScopedEnv invalid("FFXIV_LANG", "9");
  const auto items = languageItems(ui.form());
  ASSERT_EQ(items.size(), 4u) << "an invalid value decides nothing";
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[0].grayed);
}

}  // namespace
}  // namespace app
