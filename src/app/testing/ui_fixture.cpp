/*
 * Runs the real window inside a test: Ui saves the wanted settings to a temporary store, builds
 * the window from them as start-up does, and replaces the background login with a stub that
 * records the request and ends the login. The input helpers only post messages, so nothing happens
 * until PumpUntil or Flush dispatches them on the test's thread. DialogCloser works on its own
 * thread because a modal box blocks that one until it is answered.
 */
#include "app/testing/ui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "app/internal/app_testing.h"
#include "app/log_file.h"
#include "base/utf.h"
#include "logx/logx.h"

namespace app::uitest {
namespace {

constexpr UINT kFlushMessage = WM_APP + 0x77;

// The button drawn as the default one: Enter presses it.
int DefaultButton(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if ((GetWindowLongPtrW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return GetDlgCtrlID(c);
  }
  return 0;
}

std::string WindowText(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return base::Narrow(buffer);
}

}  // namespace

bool PumpUntil(HWND form, const std::function<bool()>& cond, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A test that closes the form leaves a quit message behind; dropping it lets later pumping
      // go on.
      if (msg.message == WM_QUIT) continue;
      winui::Dispatch(form, msg);
    }
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes early for input, and after 10 ms at the latest, so a condition that another thread
    // fulfils is noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void Flush(HWND form) {
  // The marker goes to a window of its own, so that it is seen even when a
  // modal loop (a message box, the folder dialog) dispatches it.
  static int seen = 0;
  static const HWND marker = [] {
    WNDCLASSW wc{};
    wc.lpszClassName = L"KestruneTestFlush";
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kFlushMessage) {
        seen = static_cast<int>(wp);
        return 0;
      }
      return DefWindowProcW(w, m, wp, lp);
    };
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }();
  static int token = 0;
  const int mine = ++token;
  PostMessageW(marker, kFlushMessage, static_cast<WPARAM>(mine), 0);
  // Posted messages come out in order, so those posted before the marker have been dispatched.
  // Counting tokens keeps a late marker out: if flush 1 timed out, its value 1 cannot satisfy
  // flush 2.
  ASSERT_TRUE(PumpUntil(form, [mine] { return seen >= mine; })) << "the flush marker never came back";
}

void Click(HWND control) {
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

void PressDragRelease(HWND control, int x, int y) {
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  // Coordinates travel as 16-bit halves: x = -40 becomes 0xFFD8 and reads back as -40 when taken
  // as signed.
  PostMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PostKey(HWND control, WPARAM key) {
  PostMessageW(control, WM_KEYDOWN, key, 1);
  PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

DialogCloser::DialogCloser(WPARAM command) : command_(command), thread_([this] { run(); }) {}

DialogCloser::~DialogCloser() {
  stop_ = true;
  thread_.join();
}

std::vector<DialogCloser::Seen> DialogCloser::seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t DialogCloser::count() {
  std::lock_guard lock(mu_);
  return seen_.size();
}

void DialogCloser::run() {
  const DWORD self = GetCurrentProcessId();
  while (!stop_) {
    HWND box = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == self && IsWindowVisible(w)) {
        box = w;
        break;
      }
    }
    if (box == nullptr) {
      Sleep(20);
      continue;
    }
    Seen s{WindowText(box), "", DefaultButton(box)};
    if (HWND body = GetDlgItem(box, 0xFFFF)) s.text = WindowText(body);
    {
      std::lock_guard lock(mu_);
      // Noted before the answer goes out, so a test finds the entry as soon as the modal call
      // returns.
      seen_.push_back(s);
    }
    PostMessageW(box, WM_COMMAND, command_, 0);
    // Waits up to about 5 seconds (500 x 10 ms) for the box to go; otherwise the next search could
    // note it twice.
    for (int i = 0; i < 500 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(10);
  }
}

Ui::Ui(UiOptions options) : appData_("AppData", dir.path()) {
  if (options.storeIt) {
    EXPECT_TRUE(config::Save(options.stored).has_value());
  }
  app_ = makeApp(config::Load().value_or(config::Config{}));
  // The window's tests stop at the background half: it only runs the
  // finishing step, and never reaches the services. The workflow has tests
  // of its own, and the whole program runs end to end.
  internal::AppTesting::setLoginTask(*app_, [this](app& a, workflow::LoginRequest request) {
    requests.push_back(std::move(request));
    tasks_.emplace_back([&a] {
      a.endLogin();
      a.requestReenableLogin();
    });
  });
  buttons = createWindow(*app_);
  if (options.beforeArm) options.beforeArm(*app_);
  armBridge(*app_, buttons);
  showForm(*app_);
  Flush(form());
  // Drops the start-up lines, so that tests can compare the whole log with what their own input
  // caused.
  AppLog().Clear();
}

Ui::~Ui() {
  // A login task still finishing must not outlive the record: the task may
  // still be asking for the button when busy reads clear.
  for (auto& task : tasks_) task.join();
  DestroyWindow(form());
  // Carries out what is still queued while the record exists, since app_ is destroyed only after
  // this body.
  Flush(nullptr);
  AppLog().Clear();
}

std::string ReadClipboard() {
  // Another process can hold the clipboard open for a moment, so opening is tried 100 times, 10 ms
  // apart.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (OpenClipboard(nullptr)) {
      std::string text;
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
          text = base::Narrow(p);
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      return text;
    }
    Sleep(10);
  }
  ADD_FAILURE() << "cannot open the clipboard";
  return "";
}

void WriteClipboard(const std::string& text) { ASSERT_TRUE(setClipboardText(text).has_value()); }

}  // namespace app::uitest
