// The bridge between the window and the rest of the program: clicks, Space
// and Enter on a focused button, and Enter in an edit box reach the
// program's actions through handlers on the controls, and background work
// reaches the window through queued requests and a 10 Hz poller on the UI
// thread.
#include <windows.h>
#include <windowsx.h>

#include <cstdint>

#include "app/app.h"
#include "app/log_file.h"
#include "app/winui/wnd.h"

namespace app {
namespace {

constexpr UINT_PTR kNoticeTimerId = 0x474154;
constexpr UINT kNoticeIntervalMs = 100;
constexpr UINT kNoticeBoxStyle = MB_ICONINFORMATION;
// Bit 30 of a key message's second parameter: the key was already down (a
// repeat while it is held).
constexpr LPARAM kKeyWasDown = LPARAM{1} << 30;

bool pushed(HWND button) { return (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }

bool releasedOnPress(const winui::Message& m) {
  if (!pushed(m.window)) return false;
  RECT client{};
  GetClientRect(m.window, &client);
  const POINT at{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
  return PtInRect(&client, at) != FALSE;
}

bool isPushButton(HWND window) {
  const auto type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace

void app::nativeClickHandler(std::string_view controlName, HWND window, std::function<void()> action) {
  control(window).addHandler(
      [name = std::string(controlName), action = std::move(action)](const winui::Message& m) -> std::optional<LRESULT> {
        const auto message32 = static_cast<uint32_t>(m.id);
        // Space released on the focused control is a press of it, as the
        // control itself treats it (it toggles a check box then): it acts
        // once, when the key comes up after it went down on this control.
        const bool spacePress = message32 == WM_KEYUP && (m.wParam & 0xFFFF) == VK_SPACE && pushed(m.window);
        // Enter on a focused push button presses it too (not its repeats,
        // and not on the check box, which Enter never ticks).
        const bool enterPress = message32 == WM_KEYDOWN && (m.wParam & 0xFFFF) == VK_RETURN &&
                                (m.lParam & kKeyWasDown) == 0 && isPushButton(m.window);
        if (message32 != WM_LBUTTONUP && !spacePress && !enterPress) return std::nullopt;
        // A release acts as the control's own click does: only after a press
        // on it (the control is pushed) and over it (the release's own
        // place), so a press dragged away cancels and one begun elsewhere
        // never acts.
        if (message32 == WM_LBUTTONUP && !releasedOnPress(m)) return std::nullopt;
        // The system routes no mouse input to a disabled control, but a
        // posted message still arrives: a disabled control never acts.
        const bool enabled = IsWindowEnabled(m.window) != FALSE;
        // The control's own procedure runs first, so the check box has
        // already toggled when its action reads it.
        const LRESULT result = winui::CallOwnProcedure(m);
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
    control(box).addHandler([this](const winui::Message& m) -> std::optional<LRESULT> {
      if (static_cast<uint32_t>(m.id) == WM_KEYDOWN && (m.wParam & 0xFFFF) == VK_RETURN && !busy()) {
        logf("Log in via Enter key");
        startLogin();
        return 0;
      }
      return std::nullopt;
    });
    ++fields;
  }
  logf("enter-to-login enabled on %d fields", fields);
}

void app::startNoticePoller() {
  if (form_->setTimer(kNoticeTimerId, kNoticeIntervalMs, [this] { noticeTick(); })) {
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
  control(controls_.loginBtn).enable(enabled);
  logf("login button enabled=%v", enabled);
}

}  // namespace app
