// The remembered accounts at the name field of the real window: the list
// that Alt+Down and F4 open, the completion while typing, and the cue.
#include "app/account_list.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/accounts_menu.h"
#include "app/testing/accounts_fixture.h"
#include "base/utf.h"

namespace app {
namespace {

using uitest::AppLog;
using uitest::Flush;
using uitest::PumpUntil;
using uitest::Ui;
using uitest::command;
using uitest::twoAccounts;

// Bit 29 of a key message's second parameter: Alt is down.
constexpr LPARAM kAltDown = LPARAM{1} << 29;

void postAltDown(HWND field) { PostMessageW(field, WM_SYSKEYDOWN, VK_DOWN, kAltDown | 1); }
void postKeyDown(HWND window, WPARAM key) { PostMessageW(window, WM_KEYDOWN, key, 1); }
void typeChar(HWND field, wchar_t c) { SendMessageW(field, WM_CHAR, c, 1); }

struct Selection {
  DWORD start, end;
  bool operator==(const Selection&) const = default;
};
Selection selection(HWND field) {
  Selection s{};
  SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&s.start), reinterpret_cast<LPARAM>(&s.end));
  return s;
}

std::string cue(HWND field) {
  wchar_t text[256] = {};
  if (!SendMessageW(field, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 256)) return "";
  return base::Narrow(text);
}

TEST(AccountCompletion, TheRestOfTheMostRecentMatchingName) {
  const std::vector<config::Account> accounts = {{"Al", "", ""}, {"alice & co", "", ""}, {"\xc3\xbc" "ber", "", ""}};
  const struct {
    const char* typed;
    std::optional<std::string> rest;
  } cases[] = {
      {"a", "l"},                  // the most recent first
      {"ALI", "ce & co"},          // ASCII letters in any case
      {"alice & co", std::nullopt},  // already whole
      {"Al", "ice & co"},          // one name whole: the longer one goes on
      {"\xc3\xbc", "ber"},
      {"\xc3\x9c", std::nullopt},  // other letters keep their case
      {"b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completionFor(c.typed, accounts), c.rest) << c.typed;
  }
}

TEST(AccountCompletion, TypingCompletesInPlaceWithTheRestSelected) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const HWND field = ui.controls().user;
  winui::SetText(field, "");
  typeChar(field, L'A');
  EXPECT_EQ(winui::GetText(field), "Alice & co");
  EXPECT_EQ(selection(field), (Selection{1, 10}));
  // The next character replaces the completed part, and completes again.
  typeChar(field, L'l');
  EXPECT_EQ(winui::GetText(field), "Alice & co");
  EXPECT_EQ(selection(field), (Selection{2, 10}));
  // Backspace takes the completed part away and completes nothing.
  PostMessageW(field, WM_KEYDOWN, VK_BACK, 1);  // the loop's translation makes its character
  Flush(ui.form());
  EXPECT_EQ(winui::GetText(field), "Al");
  // Delete neither.
  SendMessageW(field, EM_SETSEL, 1, 1);
  PostMessageW(field, WM_KEYDOWN, VK_DELETE, 1);
  Flush(ui.form());
  EXPECT_EQ(winui::GetText(field), "A");
  // Typed before the end: the name is not finished there.
  winui::SetText(field, "o");
  SendMessageW(field, EM_SETSEL, 0, 0);
  typeChar(field, L'b');
  EXPECT_EQ(winui::GetText(field), "bo");
  // A name nobody has: as typed.
  winui::SetText(field, "");
  typeChar(field, L'z');
  EXPECT_EQ(winui::GetText(field), "z");
  EXPECT_EQ(selection(field), (Selection{1, 1}));
}

// Waits on another thread for the popup menu of this process, notes where
// it is and how many items it has, and closes it with key.
class PopupWatcher {
 public:
  explicit PopupWatcher(WPARAM key) : thread_([this, key] { run(key); }) {}
  ~PopupWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> done{false};
  RECT rect{};
  int items = -1;

 private:
  void run(WPARAM key) {
    while (!stop_) {
      for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
           w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) continue;
        GetWindowRect(w, &rect);
        const auto menu = reinterpret_cast<HMENU>(SendMessageW(w, MN_GETHMENU, 0, 0));
        items = menu != nullptr ? GetMenuItemCount(menu) : -1;
        PostMessageW(w, WM_KEYDOWN, key, 1);
        done = true;
        return;
      }
      Sleep(10);
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(AccountList, AltDownOpensTheAccountsJustBelowTheField) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const HWND field = ui.controls().user;
  SetFocus(field);
  PopupWatcher watcher(VK_ESCAPE);
  postAltDown(field);
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return watcher.done.load(); })) << "no list opened";
  Flush(ui.form());
  RECT at{};
  GetWindowRect(field, &at);
  EXPECT_EQ(watcher.rect.left, at.left);
  EXPECT_EQ(watcher.rect.top, at.bottom);
  EXPECT_EQ(watcher.items, 2);
  // Escape closes it and changes nothing.
  EXPECT_EQ(winui::GetText(field), "bob");
  EXPECT_FALSE(AppLog().Has("remembered account selected: \"bob\""));
}

TEST(AccountList, ArrowsAndEnterPickAnAccount) {
  for (const bool f4 : {false, true}) {
    SCOPED_TRACE(f4 ? "F4" : "Alt+Down");
    Ui ui(twoAccounts());
    setUpAccounts(ui.a(), std::nullopt);
    const HWND field = ui.controls().user;
    winui::SetText(ui.controls().otp, "123456");
    SetFocus(field);
    // Queued before the list opens: the list's own loop takes them.
    if (f4) {
      postKeyDown(field, VK_F4);
    } else {
      postAltDown(field);
    }
    postKeyDown(field, VK_DOWN);
    postKeyDown(field, VK_DOWN);
    postKeyDown(field, VK_RETURN);
    ASSERT_TRUE(PumpUntil(ui.form(), [] { return AppLog().Has("remembered account selected: \"alice & co\""); }));
    EXPECT_EQ(winui::GetText(field), "alice & co");
    EXPECT_EQ(winui::GetText(ui.controls().pass), "pass-a");
    EXPECT_EQ(winui::GetText(ui.controls().otp), "") << "as the system menu picks it";
    EXPECT_TRUE(ui.requests.empty()) << "Enter picked; it did not log in";
  }
}

TEST(AccountList, TheCueShowsWhileAccountsAreRemembered) {
  {
    Ui ui;
    setUpAccounts(ui.a(), std::nullopt);
    EXPECT_EQ(cue(ui.controls().user), "");
  }
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  EXPECT_EQ(cue(ui.controls().user), "Alt+Down: remembered accounts");
  EXPECT_EQ(winui::GetText(ui.controls().user), "bob") << "a cue is not the field's text";
  for (const char* user : {"bob", "alice & co"}) {
    winui::SetText(ui.controls().user, user);
    uitest::DialogCloser yes(IDYES);
    command(ui.form(), kForgetAccountCommand);
  }
  EXPECT_TRUE(config::RememberedAccounts(uitest::stored()).empty());
  EXPECT_EQ(cue(ui.controls().user), "") << "nothing left to list";
}

}  // namespace
}  // namespace app
