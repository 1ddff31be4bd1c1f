#include "app/winui/wnd.h"

#include <commctrl.h>

#include "app/winui/dpi.h"
#include "app/winui/window.h"
#include "base/utf.h"

namespace app::winui {
namespace {

// One subclass of ours per window; the object travels as its data.
constexpr UINT_PTR kSubclassId = 1;

}  // namespace

LRESULT CallOwnProcedure(const Message& m) { return DefSubclassProc(m.window, m.id, m.wParam, m.lParam); }

Wnd::~Wnd() {
  if (hwnd_ == nullptr) return;
  const HWND window = hwnd_;
  detach();
  DestroyWindow(window);
}

void Wnd::attach(HWND window, Hook hook) {
  hwnd_ = window;
  hook_ = hook;
}

// Subclassed when the first handler or timer comes, not when made: a label
// never is, and every subclass costs a round trip to the window system.
void Wnd::needMessages() {
  if (subclassed_ || hwnd_ == nullptr || hook_ != Hook::kSubclass) return;
  subclassed_ = SetWindowSubclass(hwnd_, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

void Wnd::detach() {
  if (hwnd_ != nullptr) {
    for (const auto& [id, tick] : timers_) KillTimer(hwnd_, id);
    if (subclassed_) RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
  }
  timers_.clear();
  subclassed_ = false;
  hwnd_ = nullptr;
}

void Wnd::addHandler(MessageHandler handler) {
  needMessages();
  handlers_.push_back(std::move(handler));
}

bool Wnd::setTimer(UINT_PTR id, UINT intervalMs, std::function<void()> onTick) {
  needMessages();
  if (hwnd_ == nullptr || SetTimer(hwnd_, id, intervalMs, nullptr) == 0) return false;
  timers_[id] = std::move(onTick);
  return true;
}

void Wnd::killTimer(UINT_PTR id) {
  if (hwnd_ != nullptr) KillTimer(hwnd_, id);
  timers_.erase(id);
}

std::optional<LRESULT> Wnd::dispatch(const Message& m) {
  // A timer's own procedure would be called with no window procedure on
  // the way; SetTimer without one sends WM_TIMER here, lParam 0.
  if (m.id == WM_TIMER && m.lParam == 0) {
    if (const auto it = timers_.find(m.wParam); it != timers_.end()) {
      auto tick = it->second;  // a copy: the tick may kill its own timer
      tick();
      return 0;
    }
  }
  // By index, each handler copied: a handler may add another.
  for (size_t i = 0; i < handlers_.size(); ++i) {
    const MessageHandler handler = handlers_[i];
    if (const std::optional<LRESULT> result = handler(m)) return result;
  }
  return std::nullopt;
}

LRESULT CALLBACK Wnd::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR self) {
  auto* wnd = reinterpret_cast<Wnd*>(self);
  if (message == WM_NCDESTROY) {
    wnd->detach();
    return DefSubclassProc(window, message, wParam, lParam);
  }
  if (const std::optional<LRESULT> handled = wnd->dispatch(Message{window, message, wParam, lParam})) return *handled;
  return DefSubclassProc(window, message, wParam, lParam);
}

std::string Wnd::text() const { return GetText(hwnd_); }

void Wnd::setText(std::string_view text) { SetText(hwnd_, text); }

void Control::place(UINT dpi) {
  MoveWindow(hwnd(), Scaled(box_.x, dpi), Scaled(box_.y, dpi), Scaled(box_.width, dpi), Scaled(box_.height, dpi),
             TRUE);
}

void Control::enable(bool enabled) {
  // A disabled control loses the keyboard focus, and nothing in the window
  // has it then: a control pressed from the keyboard that disables itself
  // (Log in, the cooldown) takes it back when it is enabled again, unless
  // the user has put it elsewhere meanwhile.
  const HWND root = parent_.hwnd();
  if (!enabled && GetFocus() == hwnd()) parent_.focusBeforeDisable_ = hwnd();
  EnableWindow(hwnd(), enabled ? TRUE : FALSE);
  if (enabled && parent_.focusBeforeDisable_ == hwnd()) {
    parent_.focusBeforeDisable_ = nullptr;
    const HWND focus = GetFocus();
    if ((focus == nullptr || focus == root) && GetActiveWindow() == root) SetFocus(hwnd());
  }
}

void Control::setId(int id) { SetWindowLongPtrW(hwnd(), GWLP_ID, id); }

void CheckBox::setChecked(bool checked) {
  SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::string GetText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return "";
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return base::Narrow(text);
}

void SetText(HWND window, std::string_view text) { SetWindowTextW(window, base::Widen(text).c_str()); }

bool IsChecked(HWND checkBox) { return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED; }

}  // namespace app::winui
