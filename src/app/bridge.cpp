// The bridge between the window and the rest of the program: clicks and
// Enter reach the program's actions through replaced window procedures, and
// background work reaches the window through queued requests and a 10 Hz
// poller on the UI thread.
#include <cstdint>

#include "app/app.h"
#include "app/log.h"
#include "base/utf.h"

namespace kestrune {
namespace {

constexpr UINT_PTR kNoticeTimerId = 0x474154;
constexpr UINT kNoticeIntervalMs = 100;
constexpr UINT kNoticeBoxStyle = MB_ICONINFORMATION;

}  // namespace

void app::nativeClickHandler(std::string_view controlName, HWND window, std::function<void()> action) {
  const WNDPROC old = winui::getWndProc(window);
  auto procedure = std::make_unique<winui::Callback>(
      [old, name = std::string(controlName), action = std::move(action)](HWND h, UINT message, WPARAM wParam,
                                                                         LPARAM lParam) -> LRESULT {
        if (static_cast<uint32_t>(message) != WM_LBUTTONUP) return CallWindowProcW(old, h, message, wParam, lParam);
        // The system routes no mouse input to a disabled control, but a
        // posted message still arrives: a disabled control never acts.
        const bool enabled = IsWindowEnabled(h) != FALSE;
        // The control's own procedure runs first, so the check box has
        // already toggled when its action reads it.
        const LRESULT result = CallWindowProcW(old, h, message, wParam, lParam);
        if (enabled) {
          logf("native click: LBUTTONUP on %s -> acting", name);
          action();
        }
        return result;
      });
  winui::Callback* raw = procedure.get();
  pinned.push_back(std::move(procedure));
  winui::setWndProc(window, raw);
  logf("native click handling armed on %s", controlName);
}

void app::enableEnterToLogin() {
  for (HWND box : {user, pass, otp}) {
    const WNDPROC old = winui::getWndProc(box);
    oldProcs[box] = old;
    auto procedure = std::make_unique<winui::Callback>(
        [this, old](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          if (static_cast<uint32_t>(message) == WM_KEYDOWN && (wParam & 0xFFFF) == VK_RETURN && !busy.load()) {
            logf("Log in via Enter key");
            startLogin();
            return 0;
          }
          return CallWindowProcW(old, h, message, wParam, lParam);
        });
    winui::Callback* raw = procedure.get();
    pinned.push_back(std::move(procedure));
    winui::setWndProc(box, raw);
  }
  logf("enter-to-login enabled on %d fields", oldProcs.size());
}

void app::startNoticePoller() {
  auto procedure = std::make_unique<winui::Callback>([this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    noticeTick();
    return 0;
  });
  winui::Callback* raw = procedure.get();
  pinned.push_back(std::move(procedure));
  if (winui::setTimer(form, kNoticeTimerId, kNoticeIntervalMs, raw) != 0) {
    logf("notice poller started (10 Hz timer on UI thread)");
  } else {
    logf("WARNING: SetTimer failed; UI notices will not appear");
  }
}

void app::noticeTick() {
  std::string title;
  std::string text;
  bool reenable = false;
  {
    std::lock_guard lock(mu);
    title = noticeTitle;
    text = noticeText;
    if (!text.empty()) {
      noticeTitle.clear();
      noticeText.clear();
    }
    reenable = reenableLogin;
    reenableLogin = false;
  }
  // A new attempt may have started since the request (Enter right after the
  // last one ended): its own end asks again.
  if (reenable && !busy.load()) {
    logf("login finished; re-enabling Log in button");
    setLoginButtonEnabled(true);
  }
  if (text.empty()) return;
  logf("showing notice: %s", title);
  // A modal loop of its own: this timer keeps ticking while the box is open.
  (void)winui::ShowMessageBox(form, title, text, kNoticeBoxStyle);
  logf("notice acknowledged");
}

void app::postNotice(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(mu);
    noticeTitle = title;
    noticeText = text;
  }
  logf("UI notice queued: %q", title);
}

void app::requestReenableLogin() {
  std::lock_guard lock(mu);
  reenableLogin = true;
}

void app::setLoginButtonEnabled(bool enabled) {
  winui::Enable(loginBtn, enabled);
  logf("login button enabled=%v", enabled);
}

void app::setUIStatus(std::string_view text) {
  // A zero character ends the window text there: the label shows what
  // comes before it.
  auto buffer = std::make_unique<std::wstring>(base::Widen(text));
  const wchar_t* raw = buffer->c_str();
  {
    std::lock_guard lock(mu);
    inflight.push_back(std::move(buffer));
  }
  winui::PostSetText(form, statusLbl, raw);
}

}  // namespace kestrune
