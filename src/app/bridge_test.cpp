// The bridge: notices and the re-enable request through the 10 Hz poller,
// status texts queued from other threads, Enter in the three fields.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/internal/app_testing.h"
#include "app/testing/ui_fixture.h"
#include "base/utf.h"

namespace app {
namespace {

using uitest::Click;
using uitest::DialogCloser;
using uitest::Flush;
using uitest::AppLog;
using uitest::PumpUntil;
using uitest::Ui;
using uitest::UiOptions;

// Notes the messages that reach a window's own procedure, beneath whatever
// the program installs on top of it.
struct Recorder {
  // A window procedure gets no object pointer, so the state is static; the map lets one Proc serve
  // several windows.
  static inline std::map<HWND, WNDPROC> olds;
  static inline std::vector<std::pair<HWND, UINT>> keys;
  static inline std::vector<std::string> texts;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_KEYDOWN && wp == VK_RETURN) keys.emplace_back(w, m);
    // The text is copied at once, because the pointer is only good while the message is being
    // handled.
    if (m == WM_SETTEXT) texts.push_back(base::Narrow(reinterpret_cast<const wchar_t*>(lp)));
    return CallWindowProcW(olds[w], w, m, wp, lp);
  }
  // Call it once per window: a second call would store Proc as its own predecessor, and the next
  // message would recurse without end.
  static void Install(HWND w) {
    olds[w] = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc)));
  }
  // Leaves olds alone, since a window that still has Proc installed needs its entry to pass
  // messages on.
  static void Reset() {
    keys.clear();
    texts.clear();
  }
};

// Timer ticks need this thread to pump messages, and nothing pumps between the first two posts, so
// the second replaces the first before a tick can take it.
TEST(Notices, OnlyTheNewestPendingNoticeIsShown) {
  Ui ui;
  DialogCloser closer;
  ui.a().postNotice("First", "first text");
  ui.a().postNotice("Second", "second text");
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return AppLog().Has("notice acknowledged"); }));
  // A later notice shows that no tick picked up the first one meanwhile.
  ui.a().postNotice("Third", "third text");
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return AppLog().Count("notice acknowledged") == 2; }));
  const auto seen = closer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Second");
  EXPECT_EQ(seen[0].text, "second text");
  EXPECT_EQ(seen[1].title, "Third");
  // The first notice was accepted and then replaced, not refused.
  EXPECT_TRUE(AppLog().Has("UI notice queued: \"First\""));
  EXPECT_TRUE(AppLog().Has("showing notice: Second"));
  EXPECT_FALSE(AppLog().Has("showing notice: First"));
}

TEST(Notices, EmptyTextIsNeverShownAndReenableArrivesWithinATick) {
  Ui ui;
  DialogCloser closer;
  ui.a().setLoginButtonEnabled(false);
  ui.a().postNotice("Visible", "body");
  // Takes the place of the pending "Visible" and, being empty, opens no box itself, so neither of
  // the two is seen.
  ui.a().postNotice("Silent", "");
  std::thread([&] { ui.a().requestReenableLogin(); }).join();
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return IsWindowEnabled(ui.controls().loginBtn) != FALSE; }));
  EXPECT_TRUE(AppLog().Has("login finished; re-enabling Log in button"));
  EXPECT_TRUE(AppLog().Has("login button enabled=true"));
  // A notice that must appear gives the test something to wait for; a box wrongly opened for the
  // earlier two would be in the list by then.
  ui.a().postNotice("Marker", "marker text");
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return AppLog().Has("notice acknowledged"); }));
  const auto seen = closer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Marker");
}

TEST(Status, TextsFromAnotherThreadArriveInOrderAndTheLastStays) {
  Recorder::Reset();
  UiOptions options;
  options.beforeArm = [](app& a) { Recorder::Install(a.controls().statusLbl); };
  Ui ui(options);
  std::vector<std::string> sent;
  // The dash and the umlaut lie outside ASCII, so each text also tests the conversion to UTF-16
  // and back.
  for (int i = 0; i < 50; ++i) sent.push_back("Step " + std::to_string(i) + " — ü");
  std::thread([&] {
    for (const auto& text : sent) ui.a().setUIStatus(text);
  }).join();
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return winui::GetText(ui.controls().statusLbl) == sent.back(); }));
  Flush(ui.form());
  // Comparing the whole list shows that no text was dropped, merged or reordered; the label alone
  // would only prove the last one.
  EXPECT_EQ(Recorder::texts, sent);
  EXPECT_EQ(winui::GetText(ui.controls().statusLbl), sent.back());
}

struct Field {
  const char* name;
  // A pointer to member, because the test parameters are made before any window exists; each test
  // looks up the handle in its own Ui.
  HWND Controls::*box;
};

class EnterKey : public ::testing::TestWithParam<Field> {};

TEST_P(EnterKey, StartsALoginWhenIdleAndGoesToTheBoxWhenBusy) {
  Recorder::Reset();
  UiOptions options;
  options.storeIt = true;
  // With a folder stored, the login does not stop at the folder prompt.
  options.stored.GamePath = "C:\\Games\\XIV";
  options.beforeArm = [](app& a) {
    for (HWND box : {a.controls().user, a.controls().pass, a.controls().otp}) Recorder::Install(box);
  };
  Ui ui(options);
  const HWND box = ui.controls().*GetParam().box;

  PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
  Flush(ui.form());
  EXPECT_EQ(AppLog().Count("Log in via Enter key"), 1);
  EXPECT_EQ(AppLog().Count("login starting from UI thread"), 1);
  // The handler answered the key itself, so the box's own procedure, where Recorder sits, never
  // got it.
  EXPECT_TRUE(Recorder::keys.empty()) << "Enter reached the box while idle";
  // The first attempt has to be over before beginLogin below can succeed.
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return IsWindowEnabled(ui.controls().loginBtn) != FALSE; }));

  // Marks the record busy without running a task, so the state holds until endLogin; the handler
  // then declines the key and it goes on to the box.
  ASSERT_TRUE(ui.a().beginLogin());
  PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
  Flush(ui.form());
  EXPECT_EQ(AppLog().Count("Log in via Enter key"), 1);
  ASSERT_EQ(Recorder::keys.size(), 1u);
  EXPECT_EQ(Recorder::keys[0].first, box);
  ui.a().endLogin();
}

INSTANTIATE_TEST_SUITE_P(Fields, EnterKey,
                         ::testing::Values(Field{"user", &Controls::user}, Field{"pass", &Controls::pass},
                                           Field{"otp", &Controls::otp}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartLogin, HandsTheFieldsToTheTaskAndTheButtonComesBack) {
  UiOptions options;
  options.storeIt = true;
  options.stored = {"C:\\Games\\XIV", "alice", "secret", true};
  Ui ui(options);
  // The name now differs from the stored "alice" while the password stays as filled in, so the
  // request below shows that the name is read from the field and not from the settings.
  winui::SetText(ui.controls().user, "bob");
  winui::SetText(ui.controls().otp, "123456");
  Click(ui.controls().loginBtn);
  Flush(ui.form());
  ASSERT_EQ(ui.requests.size(), 1u);
  const workflow::LoginRequest& request = ui.requests[0];
  EXPECT_EQ(request.user, "bob");
  EXPECT_EQ(request.pass, "secret");
  EXPECT_EQ(request.otp, "123456");
  EXPECT_EQ(request.gamePath, "C:\\Games\\XIV");
  EXPECT_TRUE(request.dalamud);
  EXPECT_EQ(AppLog().Lines()[0], "native click: LBUTTONUP on loginBtn -> acting");
  EXPECT_TRUE(AppLog().Has("login button enabled=false"));
  ASSERT_TRUE(PumpUntil(ui.form(), [&] { return IsWindowEnabled(ui.controls().loginBtn) != FALSE; }));
  EXPECT_FALSE(ui.a().busy());
}

TEST(StartLogin, AFinishedAttemptNeverEnablesTheButtonOfTheNextOne) {
  UiOptions options;
  options.storeIt = true;
  options.stored.GamePath = "C:\\Games\\XIV";
  Ui ui(options);
  // An empty task never ends its login, so the record stays busy until the test calls endLogin.
  internal::AppTesting::setLoginTask(ui.a(), [](app&, workflow::LoginRequest) {});  // the next attempt runs on
  // The last attempt has just ended: busy is clear, its request waits for
  // the tick, and Enter starts the next attempt first.
  ui.a().requestReenableLogin();
  ui.a().startLogin();
  // Called directly, so the outcome does not hang on when the timer fires. The request left by the
  // earlier attempt must have no effect now that a new one is running.
  ui.a().noticeTick();
  EXPECT_FALSE(IsWindowEnabled(ui.controls().loginBtn));
  EXPECT_FALSE(AppLog().Has("login finished; re-enabling Log in button"));
  // That attempt's own end brings the button back.
  ui.a().endLogin();
  ui.a().requestReenableLogin();
  ui.a().noticeTick();
  EXPECT_TRUE(IsWindowEnabled(ui.controls().loginBtn));
}

TEST(StartLogin, SecondRequestWhileBusyIsIgnored) {
  UiOptions options;
  options.storeIt = true;
  options.stored.GamePath = "C:\\Games\\XIV";
  Ui ui(options);
  ASSERT_TRUE(ui.a().beginLogin());
  ui.a().startLogin();
  // The whole log is compared: a refused request leaves this one line and does not touch the
  // button, which would log a line of its own.
  EXPECT_EQ(AppLog().Lines(), std::vector<std::string>{"login requested while busy; ignored"});
  EXPECT_TRUE(IsWindowEnabled(ui.controls().loginBtn));
  ui.a().endLogin();
}

TEST(StartLogin, CancelledFolderPromptRestoresTheButtonQuietly) {
  // No folder is stored here, so startLogin has to ask for one, and the replaced prompt answers as
  // if cancelled.
  Ui ui;
  internal::AppTesting::setPromptFolder(ui.a(), [](HWND, std::string_view) { return std::optional<std::string>(); });
  ui.a().startLogin();
  Flush(ui.form());
  EXPECT_FALSE(ui.a().busy());
  EXPECT_TRUE(IsWindowEnabled(ui.controls().loginBtn));
  EXPECT_EQ(winui::GetText(ui.controls().statusLbl), "Enter your credentials and press Log in.");
  // The button goes off before the prompt and comes back after it. The poller's "login finished"
  // line is absent, so the button was enabled directly and not by a tick.
  EXPECT_EQ(AppLog().Lines(), (std::vector<std::string>{"login button enabled=false",
                                                        "login starting from UI thread",
                                                        "login button enabled=true"}));
}

}  // namespace
}  // namespace app
