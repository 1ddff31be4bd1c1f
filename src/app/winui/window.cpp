#include "app/winui/window.h"

#include <commctrl.h>

#include <algorithm>

#include "app/resource.h"
#include "app/winui/accessible.h"
#include "app/winui/dpi.h"
#include "base/utf.h"

namespace app::winui {
namespace {

constexpr wchar_t kFormClass[] = L"KestruneForm";
// Wakes the form to carry out queued text requests. The texts themselves
// never travel in the message: a message from another process cannot make
// the form read memory it chose.
constexpr UINT kDrainTextsMessage = WM_APP + 0x54;
// The icon sizes the title bar and the taskbar ask for at 96 DPI.
constexpr int kSmallIconSize = 16;
constexpr int kLargeIconSize = 32;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

ATOM& FormAtom() {
  static ATOM atom = 0;
  return atom;
}

void RegisterFormClass(WNDPROC procedure) {
  static const bool registered = [procedure] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRUNE), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRUNE), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    FormAtom() = RegisterClassExW(&wc);
    return FormAtom() != 0;
  }();
  (void)registered;
}

UniqueIcon LoadProgramIcon(int size) {
  return UniqueIcon(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KESTRUNE), IMAGE_ICON, size, size, 0)));
}

// Where a window of the given size stands centred on monitor's work area;
// never above or left of it, so the caption stays reachable.
POINT CentredOn(HMONITOR monitor, int width, int height) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return POINT{0, 0};
  const RECT& work = info.rcWork;
  return POINT{std::max(work.left, work.left + (work.right - work.left - width) / 2),
               std::max(work.top, work.top + (work.bottom - work.top - height) / 2)};
}

// The outer rectangle of a client area of width × height (96-DPI figures)
// at dpi under style, centred on monitor.
RECT FrameAt(UINT dpi, int width, int height, DWORD style, DWORD exStyle, HMONITOR monitor) {
  RECT outer{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  AdjustFrameForDpi(outer, style, exStyle, dpi);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  const POINT at = CentredOn(monitor, w, h);
  return RECT{at.x, at.y, at.x + w, at.y + h};
}

}  // namespace

// ---- Window ----

template <class C>
C& Window::addControl(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle, Box at) {
  auto control = std::make_unique<C>(*this, at);
  C& made = *control;
  // Made at its place rather than moved there: each move of a window is a
  // round trip to the window system (under Wine, to its server).
  const HWND window = CreateWindowExW(exStyle, windowClass, base::Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                      Scaled(at.x, dpi_), Scaled(at.y, dpi_), Scaled(at.width, dpi_),
                                      Scaled(at.height, dpi_), hwnd(),
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                                      GetModuleHandleW(nullptr), nullptr);
  made.attach(window, Hook::kSubclass);
  // The system's message font (Segoe UI on current Windows), not the bold
  // System font that a bare CreateWindow control starts with.
  if (window != nullptr) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  controls_.push_back(std::move(control));
  return made;
}

Edit& Window::addEdit(Box at, Echo echo) {
  const DWORD style = WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | (echo == Echo::kPassword ? ES_PASSWORD : 0);
  Edit& edit = addControl<Edit>(L"EDIT", "", style, WS_EX_CLIENTEDGE, at);
  if (echo == Echo::kPassword) SendMessageW(edit.hwnd(), EM_SETPASSWORDCHAR, L'*', 0);
  return edit;
}

Label& Window::addLabel(std::string_view text, Box at, LabelKind kind) {
  DWORD style = SS_NOPREFIX;
  switch (kind) {
    case LabelKind::kLine: style |= SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS; break;
    case LabelKind::kPath: style |= SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS; break;
    // Whole words per line; a last line the box cannot hold is left out.
    case LabelKind::kWrapped: style |= SS_LEFT | SS_EDITCONTROL; break;
  }
  return addControl<Label>(L"STATIC", text, style, 0, at);
}

Button& Window::addButton(std::string_view text, Box at, ButtonKind kind) {
  return addControl<Button>(L"BUTTON", text,
                            WS_TABSTOP | (kind == ButtonKind::kDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, at);
}

CheckBox& Window::addCheckBox(std::string_view text, Box at) {
  return addControl<CheckBox>(L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, 0, at);
}

void Window::moveInZOrder(HWND control, HWND after) {
  SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
}

Control* Window::controlOf(HWND h) const {
  for (const auto& control : controls_) {
    if (control->hwnd() == h) return control.get();
  }
  return nullptr;
}

void Window::setUpDpi(UINT dpi) {
  dpi_ = ClampDpi(dpi);
  font_.reset(MessageFont(dpi_));
}

void Window::applyDpi(UINT dpi, const RECT& outer) {
  dpi = ClampDpi(dpi);
  UniqueFont font(MessageFont(dpi));
  if (!font) return;
  dpi_ = dpi;
  SetWindowPos(hwnd(), nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& control : controls_) {
    SendMessageW(control->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    control->place(dpi);
  }
  font_ = std::move(font);  // the old one goes now that no control uses it
  onDpiApplied();
}

void Window::windowDestroyed() {
  for (const auto& control : controls_) control->detach();
  detach();
}

std::optional<LRESULT> Window::dispatchWindowMessage(const Message& m) {
  if (m.id == WM_DPICHANGED) {
    if (m.lParam != 0) applyDpi(LOWORD(m.wParam), *reinterpret_cast<const RECT*>(m.lParam));
    return 0;
  }
  return dispatch(m);
}

// ---- Form ----

Form::Form(std::string_view title, DWORD style, int clientWidth, int clientHeight, DWORD sizedStyle)
    : Window(clientWidth, clientHeight) {
  RegisterFormClass(FormProc);
  // Made with its style, size and place rather than resized, restyled and
  // moved while hidden: each of those is a round trip to the window system
  // (under Wine, to its server and the X server) before the window shows.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // The primary screen's DPI as the system gives it; the form's own, read
  // once it exists, decides.
  const UINT guess = SystemDpi();
  const RECT at = FrameAt(guess, clientWidth, clientHeight, sizedStyle, kFormExStyle, primary);
  const HWND form = CreateWindowExW(kFormExStyle, kFormClass, base::Widen(title).c_str(), style, at.left, at.top,
                                    at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), this);
  if (form == nullptr) return;
  const UINT dpi = DpiOf(form);
  if (dpi != guess) {
    const RECT again = FrameAt(dpi, clientWidth, clientHeight, sizedStyle, kFormExStyle, primary);
    SetWindowPos(form, nullptr, again.left, again.top, again.right - again.left, again.bottom - again.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  setUpDpi(dpi);
  onDpiApplied();
}

Form::~Form() {
  // The children go with the form, before the font they use.
  if (hwnd() != nullptr) DestroyWindow(hwnd());
}

Form* Form::Of(HWND h) {
  if (h == nullptr || FormAtom() == 0 || GetClassLongPtrW(h, GCW_ATOM) != FormAtom()) return nullptr;
  return reinterpret_cast<Form*>(GetWindowLongPtrW(h, GWLP_USERDATA));
}

void Form::onDpiApplied() {
  UniqueIcon small = LoadProgramIcon(Scaled(kSmallIconSize, dpi()));
  UniqueIcon large = LoadProgramIcon(Scaled(kLargeIconSize, dpi()));
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large.get()));
  smallIcon_ = std::move(small);
  largeIcon_ = std::move(large);
}

bool Form::postSetText(HWND target, const wchar_t* text) {
  {
    std::lock_guard lock(mu_);
    pending_.emplace_back(target, text);
  }
  // Should the post fail (a full queue), the next request's wake-up carries
  // this one out too.
  return PostMessageW(hwnd(), kDrainTextsMessage, 0, 0) != FALSE;
}

void Form::drainTexts() {
  std::deque<std::pair<HWND, const wchar_t*>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
  }
  for (const auto& [target, text] : batch) {
    SetWindowTextW(target, text);
    // A status line's change is news: screen readers announce it.
    AnnounceNameChange(target);
  }
}

void Form::centerOnScreen() {
  RECT bounds{};
  GetWindowRect(hwnd(), &bounds);
  const POINT at = CentredOn(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTOPRIMARY), bounds.right - bounds.left,
                             bounds.bottom - bounds.top);
  // Already there (a form is made centred): no move, no round trip.
  if (at.x == bounds.left && at.y == bounds.top) return;
  SetWindowPos(hwnd(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::focus(HWND control) {
  focusToRestore_ = control;
  if (GetActiveWindow() == hwnd()) restoreFocus();
}

bool Form::restoreFocus() {
  HWND target = focusToRestore_;
  if (target == nullptr || !IsWindow(target) || !IsChild(hwnd(), target)) return false;
  if (!IsWindowEnabled(target) || !IsWindowVisible(target)) {
    // The next control in Tab order that can take it; itself when none can.
    target = GetNextDlgTabItem(hwnd(), target, FALSE);
    if (target == nullptr || !IsWindowEnabled(target)) return false;
  }
  SetFocus(target);
  return true;
}

LRESULT CALLBACK Form::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->attach(window, Hook::kOwnProcedure);
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CLOSE:
      if (form->onClose_) {
        auto handler = form->onClose_;  // a copy: the handler may destroy the form
        handler();
      }
      return 0;
    case kDrainTextsMessage:
      form->drainTexts();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) form->focusToRestore_ = focus;
      } else if (HIWORD(wParam) == 0 && form->restoreFocus()) {
        return 0;  // the focus is set: the default would put it on the form
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      form->windowDestroyed();
      return DefWindowProcW(window, message, wParam, lParam);
  }
  if (const auto handled = form->dispatchWindowMessage(Message{window, message, wParam, lParam})) return *handled;
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- Dialog ----

INT_PTR Dialog::run(HWND owner) {
  owner_ = owner;
  // A template without controls: they are made in WM_INITDIALOG. The layout
  // of DLGTEMPLATE is followed by empty menu, class and title arrays.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* t = reinterpret_cast<DLGTEMPLATE*>(words.data());
  t->style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const INT_PTR code = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t, owner, DialogProc,
                                               reinterpret_cast<LPARAM>(this));
  if (hwnd() != nullptr) windowDestroyed();  // in case WM_NCDESTROY never reached us
  return code;
}

void Dialog::end(INT_PTR code) { EndDialog(hwnd(), code); }

Button& Dialog::addCommandButton(std::string_view text, Box at, int id, ButtonKind kind) {
  Button& button = addButton(text, at, kind);
  button.setId(id);
  return button;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<Dialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->attach(window, Hook::kOwnProcedure);
    SetText(window, dialog->title_);
    // Laid out for the owner's screen, centred over the owner.
    const UINT dpi = WindowDpi(dialog->owner_);
    dialog->setUpDpi(dpi);
    RECT over{};
    GetWindowRect(dialog->owner_, &over);
    RECT frame{0, 0, Scaled(dialog->clientWidth(), dialog->dpi()), Scaled(dialog->clientHeight(), dialog->dpi())};
    AdjustFrameForDpi(frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dialog->dpi());
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const int x = over.left + (over.right - over.left - width) / 2;
    const int y = over.top + (over.bottom - over.top - height) / 2;
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(dialog->font()), FALSE);
    if (const HWND focus = dialog->create()) SetFocus(focus);
    return FALSE;  // the focus is set
  }
  auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      dialog->onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_NCDESTROY:
      dialog->windowDestroyed();
      return FALSE;
  }
  if (const auto handled = dialog->dispatchWindowMessage(Message{window, message, wParam, lParam})) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, *handled);
    return TRUE;
  }
  return FALSE;
}

UINT WindowDpi(HWND window) {
  if (const Form* form = Form::Of(window)) return form->dpi();
  return DpiOf(window);
}

}  // namespace app::winui
