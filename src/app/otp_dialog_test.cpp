// The one-time code secret dialog in the real window: what it shows and
// stores, its DPI and font like the form's, and what it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "app/accounts_menu.h"
#include "app/otp_dialog.h"
#include "app/testing/accounts_fixture.h"
#include "app/winui/dpi.h"
#include "base/utf.h"
#include "otp/secret.h"
#include "otp/totp.h"

namespace app {
namespace {

using uitest::AppLog;
using uitest::command;
using uitest::kSecretB;
using uitest::storeBytes;
using uitest::stored;
using uitest::twoAccounts;
using uitest::Ui;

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
    HWND edit = GetDlgItem(dialog, kOtpSecretFieldId);
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), sizeof editFont, &editFont);
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) statics.push_back(text(c));
    for (size_t i = 0; i < secrets.size(); ++i) {
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(base::Widen(secrets[i]).c_str()));
      Seen s{text(GetDlgItem(dialog, kOtpPreviewId)), ""};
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
  const UINT dpi = winui::DpiOf(ui.form());
  EXPECT_EQ(player.client.right, winui::Scaled(420, dpi));
  EXPECT_EQ(player.client.bottom, winui::Scaled(244, dpi));
  const LOGFONTW& used = player.editFont;
  LOGFONTW want{};
  const HFONT reference = winui::MessageFont(dpi);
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


// With a secret saved the dialog says so and shows its code; Save with the
// field empty keeps it.
TEST(OtpDialog, ASavedSecretIsShownAndKeptBySavingEmpty) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), "alice & co");  // alice has kSecretA
  const std::string before = storeBytes();
  DialogPlayer player;
  const auto start = std::chrono::system_clock::now();
  std::thread t([&] { player.play({""}, IDOK); });
  command(ui.form(), kOtpSecretCommand);
  t.join();
  const auto end = std::chrono::system_clock::now();
  ASSERT_EQ(player.seen.size(), 1u);
  const otp::Params saved = *otp::ParseSecret(uitest::kSecretA);
  auto lineAt = [&](std::chrono::system_clock::time_point at) {
    return "A secret is saved for this account. Code now: " +
           otp::Totp(saved, std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
  };
  EXPECT_TRUE(player.seen[0].preview == lineAt(start) || player.seen[0].preview == lineAt(end))
      << player.seen[0].preview;
  EXPECT_EQ(player.seen[0].refusal, "") << "an empty field with a saved secret is no error";
  EXPECT_EQ(storeBytes(), before);
  EXPECT_EQ(config::FindAccount(stored(), "alice & co")->OtpSecret, uitest::kSecretA);
}

// Opens the dialog from the menu, runs inspect on it from another thread
// while it is up, then cancels it.
void withDialog(Ui& ui, const std::function<void(HWND dialog)>& inspect) {
  std::thread t([&] {
    HWND dialog = DialogPlayer::find(L"One-time code secret");
    if (dialog == nullptr) return;
    inspect(dialog);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  command(ui.form(), kOtpSecretCommand);
  t.join();
}

RECT placeIn(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

HFONT fontOf(HWND control) { return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)); }

TEST(OtpDialog, MovedToAScreenOfAnotherDpiLaysItselfOutAgain) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  struct Seen {
    RECT edit, client;
    LONG fontHeight;
    bool oldFontFreed;
  };
  std::vector<Seen> seen;
  withDialog(ui, [&](HWND dialog) {
    for (UINT dpi : {144u, 192u, 96u}) {
      const HWND edit = GetDlgItem(dialog, kOtpSecretFieldId);
      const HFONT old = fontOf(edit);
      RECT outer{};
      GetWindowRect(dialog, &outer);
      RECT suggested{outer.left, outer.top, outer.left + winui::Scaled(440, dpi), outer.top + winui::Scaled(260, dpi)};
      SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      LOGFONTW f{};
      GetObjectW(fontOf(edit), sizeof f, &f);
      RECT client{};
      GetClientRect(dialog, &client);
      seen.push_back({placeIn(edit), client, f.lfHeight, GetObjectType(old) == 0});
    }
  });
  ASSERT_EQ(seen.size(), 3u);
  const UINT dpis[] = {144, 192, 96};
  for (size_t i = 0; i < seen.size(); ++i) {
    const UINT dpi = dpis[i];
    SCOPED_TRACE(dpi);
    EXPECT_EQ(seen[i].edit.left, winui::Scaled(12, dpi));
    EXPECT_EQ(seen[i].edit.top, winui::Scaled(126, dpi));
    EXPECT_EQ(seen[i].edit.right, winui::Scaled(396, dpi));
    EXPECT_EQ(seen[i].edit.bottom, winui::Scaled(23, dpi));
    LOGFONTW want{};
    const HFONT reference = winui::MessageFont(dpi);
    GetObjectW(reference, sizeof want, &want);
    DeleteObject(reference);
    EXPECT_EQ(seen[i].fontHeight, want.lfHeight);
    EXPECT_TRUE(seen[i].oldFontFreed) << "the font of the old DPI was not freed";
  }
}

TEST(OtpDialog, TwentyOpeningsLeaveNoObjectBehind) {
  Ui ui(twoAccounts());
  setUpAccounts(ui.a(), std::nullopt);
  const auto counts = [] {
    return std::pair{GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
                     GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
  };
  std::vector<HFONT> fonts;
  const auto open = [&] { withDialog(ui, [&](HWND dialog) { fonts.push_back(fontOf(GetDlgItem(dialog, kOtpSecretFieldId))); }); };
  open();  // whatever the system makes once (caches) is made
  const auto before = counts();
  for (int i = 0; i < 20; ++i) open();
  uitest::Flush(ui.form());
  const auto after = counts();
  ASSERT_EQ(fonts.size(), 21u);
  // GetGuiResources answers 0 where the system does not count (Wine): every
  // font the dialogs used being gone then shows the same.
  EXPECT_EQ(after.first, before.first) << "GDI objects grew over 20 openings";
  EXPECT_EQ(after.second, before.second) << "USER objects grew over 20 openings";
  for (HFONT font : fonts) EXPECT_EQ(GetObjectType(font), 0u) << "a dialog's font is still alive";
}

}  // namespace
}  // namespace app
