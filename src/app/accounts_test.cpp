// The remembered accounts in the real window: the system menu's items, what
// picking them does, the password filled in for a remembered name and
// --account.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/accounts_menu.h"
#include "app/winui/dpi.h"
#include "app/otp_dialog.h"
#include "app/testing/accounts_fixture.h"
#include "base/utf.h"
#include "otp/secret.h"
#include "otp/totp.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using uitest::Flush;
using uitest::AppLog;
using uitest::Ui;
using uitest::UiOptions;
using uitest::command;
using uitest::kSecretA;
using uitest::kSecretB;
using uitest::storeBytes;
using uitest::stored;
using uitest::twoAccounts;

struct Item {
  std::string text;
  UINT id;
  bool checked, grayed;
  bool operator==(const Item&) const = default;
};

// The items after the system's own, as the menu shows them when opened.
std::vector<Item> ourItems(HWND form, int systemItems) {
  const HMENU menu = GetSystemMenu(form, FALSE);
  SendMessageW(form, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
  std::vector<Item> items;
  for (int i = systemItems; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
    if (state & MF_SEPARATOR) continue;
    items.push_back({base::Narrow(text), GetMenuItemID(menu, i), (state & MF_CHECKED) != 0, (state & MF_GRAYED) != 0});
  }
  return items;
}

int systemItemCount(HWND form) { return GetMenuItemCount(GetSystemMenu(form, FALSE)); }


TEST(AccountsMenu, ListsTheAccountsMostRecentFirstWithTheCurrentChecked) {
  Ui ui(twoAccounts());
  const int own = systemItemCount(ui.form());
  setUpAccounts(ui.a(), std::nullopt);
  constexpr UINT kSubmenu = static_cast<UINT>(-1);
  EXPECT_EQ(ourItems(ui.form(), own), (std::vector<Item>{{"Game &language", kSubmenu, false, false},
                                                         {"&One-time code secret...", kOtpSecretCommand, false, false},
                                                         {"Remo&ve one-time code secret", kRemoveOtpSecretCommand, false, true},
                                                         {"Log in &automatically at start", kAutoLoginCommand, false, false},
                                                         {"Create desktop s&hortcut", kShortcutCommand, false, false},
                                                         {"&1 bob", kFirstAccountCommand, true, false},
                                                         {"&2 alice && co", kFirstAccountCommand + 16, false, false},
                                                         {"&Forget this account", kForgetAccountCommand, false, false}}));
  // Every mnemonic of the whole menu is its own.
  std::set<wchar_t> keys;
  const HMENU menu = GetSystemMenu(ui.form(), FALSE);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
    const std::wstring t = text;
    // Wine adds an item of its own, which Windows' system menu does not
    // have.
    if (t == L"&About Wine") continue;
    for (size_t at = t.find(L'&'); at != std::wstring::npos && at + 1 < t.size(); at = t.find(L'&', at + 2)) {
      if (t[at + 1] == L'&') continue;
      EXPECT_TRUE(keys.insert(towlower(t[at + 1])).second) << base::Narrow(t);
    }
  }

  // Picking A fills its name and password, clears a typed code and checks it.
  winui::SetText(ui.controls().otp, "123456");
  command(ui.form(), kFirstAccountCommand + 16);
  EXPECT_EQ(winui::GetText(ui.controls().user), "alice & co");
  EXPECT_EQ(winui::GetText(ui.controls().pass), "pass-a");
  EXPECT_EQ(winui::GetText(ui.controls().otp), "");
  const auto items = ourItems(ui.form(), own);
  EXPECT_FALSE(items[2].grayed) << "A's secret can be removed";
  EXPECT_FALSE(items[5].checked);
  EXPECT_TRUE(items[6].checked);

  // A name nobody logged in with: no secret to remove, nothing to forget.
  winui::SetText(ui.controls().user, "carol");
  const auto carol = ourItems(ui.form(), own);
  EXPECT_TRUE(carol[2].grayed);
  EXPECT_TRUE(carol[7].grayed);
  winui::SetText(ui.controls().user, "");
  EXPECT_TRUE(ourItems(ui.form(), own)[1].grayed) << "a secret needs an account name";
}

// Lines with only the program's name give no arguments without being split;
// every other line is split as the system splits it.
TEST(AccountsMenu, CommandLineArgumentsAsTheSystemSplitsThem) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> args;
  } cases[] = {
      {L"kestrune.exe", {}},
      {L"\"C:\\Program Files\\Kestrune\\kestrune.exe\"", {}},
      {L"\"C:\\Program Files\\kestrune.exe\"  \t ", {}},
      {L"kestrune.exe \t", {}},
      {L"\"unclosed quote", {}},
      {L"", {}},
      {L"\"C:\\Program Files\\kestrune.exe\"--account a", {"--account", "a"}},
      {L"kestrune.exe --account \"alice & co\"", {"--account", "alice & co"}},
      {L"kestrune.exe\t--account\tb", {"--account", "b"}},
      {L"\"k.exe\" \"\"", {""}},
      {L"k.exe \"a\\\"b\" c\\\\\"d e\"", {"a\"b", "c\\d e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Narrow(c.line));
    EXPECT_EQ(commandLineArguments(c.line), c.args);
  }
}

TEST(AccountsMenu, AccountArgumentSelectsAtStart) {
  EXPECT_EQ(accountArgument({"--account", "alice & co"}), "alice & co");
  EXPECT_EQ(accountArgument({"-x", "--account", "b", "--account", "c"}), "b");
  EXPECT_EQ(accountArgument({"--account"}), std::nullopt);
  EXPECT_EQ(accountArgument({"--account=b", "b"}), std::nullopt);
  {
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), "alice & co");
    EXPECT_EQ(winui::GetText(ui.controls().user), "alice & co");
    EXPECT_EQ(winui::GetText(ui.controls().pass), "pass-a");
    ui.a().startLogin();
    Flush(ui.form());
    ASSERT_EQ(ui.requests.size(), 1u);
    EXPECT_EQ(ui.requests[0].otpSecret, kSecretA) << "its secret is in use";
  }
  {
    // Never another account's credentials in place of the name asked for.
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), "nobody");
    Flush(ui.form());
    EXPECT_EQ(winui::GetText(ui.controls().user), "nobody");
    EXPECT_EQ(winui::GetText(ui.controls().pass), "");
    EXPECT_EQ(winui::GetText(ui.controls().statusLbl), "No remembered account \"nobody\": type its password and log in.");
    EXPECT_TRUE(AppLog().Has("no remembered account \"nobody\""));
    EXPECT_EQ(GetFocus(), ui.controls().pass);
  }
}

TEST(AccountsMenu, LeavingTheNameFieldFillsAnEmptyPasswordOnly) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const std::string before = storeBytes();
  const struct {
    const char* user;
    const char* typedPass;
    const char* want;
  } cases[] = {{"alice & co", "", "pass-a"}, {"alice & co", "typed", "typed"}, {"Alice & co", "", "pass-a"},
               {"bob", "", "pass-b"}, {"nobody", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    winui::SetText(ui.controls().user, c.user);
    winui::SetText(ui.controls().pass, c.typedPass);
    SetFocus(ui.controls().user);
    SetFocus(ui.controls().otp);
    Flush(ui.form());
    EXPECT_EQ(winui::GetText(ui.controls().pass), c.want);
  }
  EXPECT_EQ(storeBytes(), before) << "typing never changes the store";
}

TEST(AccountsMenu, ForgetAsksFirstAndRemovesTheAccountFromTheStore) {
  for (const WPARAM answer : {IDNO, IDYES}) {
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), "alice & co");
    uitest::DialogCloser closer(answer);
    command(ui.form(), kForgetAccountCommand);
    ASSERT_EQ(closer.count(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "Forget account");
    EXPECT_EQ(closer.seen()[0].defaultButton, IDNO) << "Enter alone forgets nothing";
    const auto accounts = config::RememberedAccounts(stored());
    if (answer == IDNO) {
      EXPECT_EQ(accounts.size(), 2u);
      EXPECT_EQ(winui::GetText(ui.controls().user), "alice & co");
    } else {
      ASSERT_EQ(accounts.size(), 1u);
      EXPECT_EQ(accounts[0].User, "bob");
      EXPECT_EQ(stored().User, "bob");
      EXPECT_EQ(winui::GetText(ui.controls().user), "");
      EXPECT_EQ(winui::GetText(ui.controls().pass), "");
    }
  }
}

TEST(AccountsMenu, RemoveTheSecretAsksFirst) {
  for (const WPARAM answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), "alice & co");
    uitest::DialogCloser closer(answer);
    command(ui.form(), kRemoveOtpSecretCommand);
    ASSERT_EQ(closer.count(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "Remove one-time code secret");
    EXPECT_EQ(closer.seen()[0].defaultButton, IDNO);
    Flush(ui.form());
    if (answer == IDNO) {
      EXPECT_EQ(config::FindAccount(stored(), "alice & co")->OtpSecret, kSecretA);
      continue;
    }
    EXPECT_EQ(config::FindAccount(stored(), "alice & co")->OtpSecret, "");
    EXPECT_TRUE(AppLog().Has("one-time code secret removed for \"alice & co\""));
    EXPECT_EQ(winui::GetText(ui.controls().statusLbl), "One-time code secret removed for \"alice & co\".");
  }
}

// The list, a separator, then Forget, which is greyed while a login runs.
TEST(AccountsMenu, ForgetIsSeparatedAndGreyedWhileALoginRuns) {
  Ui ui(twoAccounts());
  const int systemItems = systemItemCount(ui.form());
  setUpAccounts(ui.a(), std::nullopt);
  const HMENU menu = GetSystemMenu(ui.form(), FALSE);
  const auto forget = [&] {
    const std::vector<Item> items = ourItems(ui.form(), systemItems);
    return items.back();
  };
  EXPECT_EQ(forget().text, "&Forget this account");
  EXPECT_FALSE(forget().grayed);
  const int last = GetMenuItemCount(menu) - 1;
  EXPECT_TRUE(GetMenuState(menu, last - 1, MF_BYPOSITION) & MF_SEPARATOR) << "no separator before Forget";
  ASSERT_TRUE(ui.a().beginLogin());
  EXPECT_TRUE(forget().grayed);
  uitest::DialogCloser closer(IDYES);
  command(ui.form(), kForgetAccountCommand);
  EXPECT_EQ(closer.count(), 0u) << "asked while a login ran";
  EXPECT_TRUE(config::FindAccount(stored(), "bob"));
  ui.a().endLogin();
}

// Passwords typed during the run come back with their account and never go
// out with another account's name; the store does not change.
TEST(AccountFields, TypedPasswordsStayWithTheirAccount) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const std::string before = storeBytes();
  const HWND user = ui.controls().user, pass = ui.controls().pass;
  // bob's stored password was filled in; a new one is typed for him.
  ASSERT_EQ(winui::GetText(pass), "pass-b");
  winui::SetText(pass, "bob-typed");
  EXPECT_TRUE(selectAccount(ui.a(), "alice & co"));
  EXPECT_EQ(winui::GetText(pass), "pass-a");
  EXPECT_TRUE(selectAccount(ui.a(), "bob"));
  EXPECT_EQ(winui::GetText(pass), "bob-typed") << "switching threw the typed password away";

  // A filled-in password goes as soon as the name changes.
  EXPECT_TRUE(selectAccount(ui.a(), "alice & co"));
  winui::SetText(user, "alice & c");
  EXPECT_EQ(winui::GetText(pass), "");
  // One typed for a name the store does not know stays when the name is
  // edited: the player typed it for this form.
  winui::SetText(pass, "mine");
  winui::SetText(user, "carol");
  EXPECT_EQ(winui::GetText(pass), "mine");
  EXPECT_EQ(storeBytes(), before);
}

TEST(AccountFields, WithoutANameInTheStoreTheMostRecentAccountIsFilledIn) {
  UiOptions options = twoAccounts();
  options.stored.User.clear();
  options.stored.Pass.clear();
  Ui ui(options);
  EXPECT_EQ(winui::GetText(ui.controls().user), "bob");
  EXPECT_EQ(winui::GetText(ui.controls().pass), "pass-b");
}

}  // namespace
}  // namespace app
