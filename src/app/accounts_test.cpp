// The remembered accounts and the one-time code secret in the real window:
// the system menu's items, what picking them does, the password filled in
// for a remembered name, --account, and the secret dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/accounts_menu.h"
#include "app/dpi.h"
#include "app/otp_dialog.h"
#include "app/testing/ui_fixture.h"
#include "base/utf.h"
#include "otp/secret.h"
#include "otp/totp.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using uitest::Flush;
using uitest::AppLog;
using uitest::Ui;
using uitest::UiOptions;

constexpr char kSecretA[] = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
constexpr char kSecretB[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// B logged in last; A before it, with a secret.
UiOptions twoAccounts() {
  UiOptions options;
  options.storeIt = true;
  options.stored = {"C:\\g", "bob", "pass-b", false, {{"bob", "pass-b", ""}, {"alice & co", "pass-a", kSecretA}}};
  return options;
}

config::Config stored() { return config::Load().value_or(config::Config{}); }

std::string storeBytes() { return testsupport::ReadFileOrEmpty(config::Path().value_or("")); }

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

void command(HWND form, UINT id) { SendMessageW(form, WM_SYSCOMMAND, id, 0); }

TEST(AccountsMenu, ListsTheAccountsMostRecentFirstWithTheCurrentChecked) {
  Ui ui(twoAccounts());
  const int own = systemItemCount(ui.form());
  setUpAccounts(ui.a(), std::nullopt);
  EXPECT_EQ(ourItems(ui.form(), own), (std::vector<Item>{{"&One-time code secret...", kOtpSecretCommand, false, false},
                                                         {"Remo&ve one-time code secret", kRemoveOtpSecretCommand, false, true},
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
  EXPECT_FALSE(items[1].grayed) << "A's secret can be removed";
  EXPECT_FALSE(items[2].checked);
  EXPECT_TRUE(items[3].checked);

  // A name nobody logged in with: no secret to remove, nothing to forget.
  winui::SetText(ui.controls().user, "carol");
  const auto carol = ourItems(ui.form(), own);
  EXPECT_TRUE(carol[1].grayed);
  EXPECT_TRUE(carol[4].grayed);
  winui::SetText(ui.controls().user, "");
  EXPECT_TRUE(ourItems(ui.form(), own)[0].grayed) << "a secret needs an account name";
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
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), "nobody");
    EXPECT_EQ(winui::GetText(ui.controls().user), "bob");
    EXPECT_EQ(winui::GetText(ui.controls().pass), "pass-b");
    EXPECT_TRUE(AppLog().Has("no remembered account \"nobody\""));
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
  } cases[] = {{"alice & co", "", "pass-a"}, {"alice & co", "typed", "typed"}, {"Alice & co", "", ""}, {"bob", "", "pass-b"}};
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

TEST(AccountsMenu, RemoveTheSecret) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), "alice & co");
  command(ui.form(), kRemoveOtpSecretCommand);
  EXPECT_EQ(config::FindAccount(stored(), "alice & co")->OtpSecret, "");
  EXPECT_TRUE(AppLog().Has("one-time code secret removed for \"alice & co\""));
}

// Plays the dialog from another thread while the UI thread runs its modal
// loop: each step types a secret and presses Save; a refused one brings a
// message box, which is answered.
struct DialogPlayer {
  struct Seen {
    std::string preview;
    std::string refusal;  // the message box's text, when one came
  };
  std::vector<Seen> seen;
  LOGFONTW editFont{};  // read while the dialog is up: its font goes with it
  RECT client{};
  std::string title;
  std::vector<std::string> statics;

  static HWND find(const wchar_t* title) {
    for (int i = 0; i < 1000; ++i) {
      DWORD pid = 0;
      HWND w = FindWindowW(L"#32770", title);
      if (w != nullptr) GetWindowThreadProcessId(w, &pid);
      if (w != nullptr && pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
      Sleep(10);
    }
    return nullptr;
  }

  static std::string text(HWND w) {
    wchar_t buf[1024] = {};
    SendMessageW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
    return base::Narrow(buf);
  }

  void play(const std::vector<std::string>& secrets, WPARAM last) {
    HWND dialog = find(L"One-time code secret");
    if (dialog == nullptr) return;
    title = text(dialog);
    GetClientRect(dialog, &client);
    HWND edit = GetDlgItem(dialog, 101);
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), sizeof editFont, &editFont);
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) statics.push_back(text(c));
    for (size_t i = 0; i < secrets.size(); ++i) {
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(base::Widen(secrets[i]).c_str()));
      Seen s{text(GetDlgItem(dialog, 102)), ""};
      const bool final = i + 1 == secrets.size();
      PostMessageW(dialog, WM_COMMAND, final ? last : IDOK, 0);
      if (!final) {
        // Refused: a box titled like the dialog, over it; answered, it goes.
        HWND box = nullptr;
        for (int k = 0; k < 1000 && box == nullptr; ++k) {
          for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w != nullptr;
               w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            if (w != dialog && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == dialog) box = w;
          }
          if (box == nullptr) Sleep(10);
        }
        if (box == nullptr) return;
        s.refusal = text(GetDlgItem(box, 0xFFFF));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        for (int k = 0; k < 1000 && IsWindow(box); ++k) Sleep(10);
      }
      seen.push_back(s);
    }
  }
};

TEST(OtpDialog, SavesAWorkingSecretOnlyAndUsesTheWindowsFont) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);  // bob, no secret yet
  const std::string uri = "otpauth://totp/Game:bob?secret=gezd%20gnbv%20gy3t%20qojq&digits=8&issuer=Game";
  DialogPlayer player;
  std::thread t([&] { player.play({"GEZDGNBVGY3TQ", "not*base32", uri}, IDOK); });
  const auto before = std::chrono::system_clock::now();
  command(ui.form(), kOtpSecretCommand);
  t.join();
  const auto after = std::chrono::system_clock::now();

  EXPECT_EQ(player.title, "One-time code secret");
  ASSERT_EQ(player.seen.size(), 3u);
  EXPECT_EQ(player.seen[0].preview, "Code now: none (the secret is too short: 64 bits, at least 80 are needed)");
  EXPECT_EQ(player.seen[0].refusal, "This secret cannot be used: the secret is too short: 64 bits, at least 80 are needed.");
  EXPECT_EQ(player.seen[1].refusal,
            "This secret cannot be used: not Base32: only the letters A to Z and the digits 2 to 7 may appear.");
  const otp::Params params = *otp::ParseSecret(uri);
  auto codeAt = [&](std::chrono::system_clock::time_point t) {
    return "Code now: " + otp::Totp(params, std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  EXPECT_TRUE(player.seen[2].preview == codeAt(before) || player.seen[2].preview == codeAt(after)) << player.seen[2].preview;
  bool statement = false;
  for (const auto& s : player.statics) statement |= s.find("second password, not a second device") != std::string::npos;
  EXPECT_TRUE(statement);
  EXPECT_NE(std::find(player.statics.begin(), player.statics.end(), "Save"), player.statics.end());
  EXPECT_NE(std::find(player.statics.begin(), player.statics.end(), "Cancel"), player.statics.end());

  // Stored in the form that reads back as the same settings, for bob.
  const auto account = config::FindAccount(stored(), "bob");
  ASSERT_TRUE(account);
  EXPECT_EQ(otp::ParseSecret(account->OtpSecret), params);
  EXPECT_TRUE(AppLog().Has("one-time code secret saved for \"bob\""));
  for (const auto& line : AppLog().Lines()) EXPECT_EQ(line.find("GEZD"), std::string::npos) << line;

  // Sized and lettered for the window's DPI, like the window.
  const UINT dpi = winui::dpiOf(ui.form());
  EXPECT_EQ(player.client.right, winui::scaled(420, dpi));
  EXPECT_EQ(player.client.bottom, winui::scaled(228, dpi));
  const LOGFONTW& used = player.editFont;
  LOGFONTW want{};
  const HFONT reference = winui::messageFont(dpi);
  GetObjectW(reference, sizeof want, &want);
  DeleteObject(reference);
  EXPECT_EQ(std::wstring(used.lfFaceName), std::wstring(want.lfFaceName));
  EXPECT_EQ(used.lfHeight, want.lfHeight);
}

TEST(OtpDialog, CancelChangesNothing) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const std::string before = storeBytes();
  DialogPlayer player;
  std::thread t([&] { player.play({kSecretB}, IDCANCEL); });
  command(ui.form(), kOtpSecretCommand);
  t.join();
  ASSERT_EQ(player.seen.size(), 1u);
  EXPECT_EQ(storeBytes(), before);
}

}  // namespace
}  // namespace kestrune
