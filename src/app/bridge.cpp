// The bridge between the window and the rest of the program: clicks, Space
// and Enter on a focused button, and Enter in an edit box reach the
// program's actions through replaced window procedures, and background work
// reaches the window through queued requests and a 10 Hz poller on the UI
// thread.
#include <cstdint>

#include "app/app.h"
#include "app/log.h"

namespace kestrune {
namespace {

constexpr UINT_PTR kNoticeTimerId = 0x474154;
constexpr UINT kNoticeIntervalMs = 100;
constexpr UINT kNoticeBoxStyle = MB_ICONINFORMATION;
// Bit 30 of a key message's second parameter: the key was already down (a
// repeat while it is held).
constexpr LPARAM kKeyWasDown = LPARAM{1} << 30;

bool isPushButton(HWND window) {
  const auto type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace

void app::nativeClickHandler(std::string_view controlName, HWND window, std::function<void()> action) {
  winui::setWndProc(window, [name = std::string(controlName), action = std::move(action)](
                                WNDPROC old, HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    const auto message32 = static_cast<uint32_t>(message);
    // Space released on the focused control is a press of it, as the
    // control itself treats it (it toggles a check box then): it acts once,
    // when the key comes up after it went down on this control.
    const bool spacePress = message32 == WM_KEYUP && (wParam & 0xFFFF) == VK_SPACE &&
                            (SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
    // Enter on a focused push button presses it too (not its repeats, and
    // not on the check box, which Enter never ticks).
    const bool enterPress = message32 == WM_KEYDOWN && (wParam & 0xFFFF) == VK_RETURN &&
                            (lParam & kKeyWasDown) == 0 && isPushButton(h);
    if (message32 != WM_LBUTTONUP && !spacePress && !enterPress) {
      return CallWindowProcW(old, h, message, wParam, lParam);
    }
    // The system routes no mouse input to a disabled control, but a posted
    // message still arrives: a disabled control never acts.
    const bool enabled = IsWindowEnabled(h) != FALSE;
    // The control's own procedure runs first, so the check box has already
    // toggled when its action reads it.
    const LRESULT result = CallWindowProcW(old, h, message, wParam, lParam);
    if (enabled) {
      if (spacePress || enterPress) {
        logf("native click: %s on %s -> acting", spacePress ? "Space" : "Enter", name);
      } else {
        logf("native click: LBUTTONUP on %s -> acting", name);
      }
      action();
    }
    return result;
  });
  logf("native click handling armed on %s", controlName);
}

void app::enableEnterToLogin() {
  int fields = 0;
  for (HWND box : {controls_.user, controls_.pass, controls_.otp}) {
    winui::setWndProc(box, [this](WNDPROC old, HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (static_cast<uint32_t>(message) == WM_KEYDOWN && (wParam & 0xFFFF) == VK_RETURN && !busy()) {
        logf("Log in via Enter key");
        startLogin();
        return 0;
      }
      return CallWindowProcW(old, h, message, wParam, lParam);
    });
    ++fields;
  }
  logf("enter-to-login enabled on %d fields", fields);
}

void app::startNoticePoller() {
  const UINT_PTR timer = winui::setTimer(controls_.form, kNoticeTimerId, kNoticeIntervalMs,
                                         [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
                                           noticeTick();
                                           return 0;
                                         });
  if (timer != 0) {
    logf("notice poller started (10 Hz timer on UI thread)");
  } else {
    logf("WARNING: SetTimer failed; UI notices will not appear");
  }
}

void app::noticeTick() {
  const TickWork work = takeTickWork();
  if (work.reenableLogin) {
    logf("login finished; re-enabling Log in button");
    setLoginButtonEnabled(true);
  }
  if (!work.notice) return;
  logf("showing notice: %s", work.notice->title);
  // A modal loop of its own: this timer keeps ticking while the box is open.
  (void)winui::ShowMessageBox(controls_.form, work.notice->title, work.notice->text, kNoticeBoxStyle);
  logf("notice acknowledged");
}

void app::setLoginButtonEnabled(bool enabled) {
  winui::Enable(controls_.loginBtn, enabled);
  logf("login button enabled=%v", enabled);
}

}  // namespace kestrune
