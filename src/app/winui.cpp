#include "app/winui.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cassert>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/dpi.h"
#include "app/resource.h"
#include "base/utf.h"
#include "sys/unique_win.h"

namespace winui {
namespace {

constexpr wchar_t kFormClass[] = L"KestruneForm";
// Wakes the form to carry out queued text requests. The texts themselves
// never travel in the message: a message from another process cannot make
// the form read memory it chose.
constexpr UINT kDrainTextsMessage = WM_APP + 0x54;

// The icon sizes the title bar and the taskbar ask for at 96 DPI.
constexpr int kSmallIconSize = 16;
constexpr int kLargeIconSize = 32;

struct Placement {
  HWND control;
  RECT at96;  // left, top, width, height
};

struct FormState {
  std::function<void()> onClose;
  std::vector<FormHook> hooks;
  std::mutex mu;  // guards pending
  std::deque<std::pair<HWND, const wchar_t*>> pending;
  // UI thread only: the DPI the form is laid out for, its font and icons
  // for that DPI (owned), and the 96-DPI place of every placed control.
  UINT dpi = kBaseDpi;
  HFONT font = nullptr;
  HICON smallIcon = nullptr;
  HICON largeIcon = nullptr;
  std::vector<Placement> layout;
  // The control that had the focus when it was disabled.
  HWND focusBeforeDisable = nullptr;
};

FormState* StateOf(HWND form) { return reinterpret_cast<FormState*>(GetWindowLongPtrW(form, GWLP_USERDATA)); }

ATOM& FormAtom() {
  static ATOM atom = 0;
  return atom;
}

// The form state of window when it is one of our forms: its user data is
// read only for windows of our class.
FormState* FormStateOf(HWND window) {
  if (window == nullptr || FormAtom() == 0 || GetClassLongPtrW(window, GCW_ATOM) != FormAtom()) return nullptr;
  return StateOf(window);
}

// The system's message font for a window that is not one of our forms (they
// own theirs): one per DPI, kept for the life of the process.
HFONT SharedMessageFont(UINT dpi) {
  static std::mutex mu;
  static std::map<UINT, HFONT> fonts;
  std::lock_guard lock(mu);
  HFONT& font = fonts[dpi];
  if (font == nullptr) font = messageFont(dpi);
  return font;
}

HICON LoadProgramIcon(int size) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KESTRUNE), IMAGE_ICON, size, size, 0));
}

// The form's icons drawn for its DPI; the ones they replace are destroyed.
void SetIcons(HWND form, FormState& state) {
  const HICON small = LoadProgramIcon(scaled(kSmallIconSize, state.dpi));
  const HICON large = LoadProgramIcon(scaled(kLargeIconSize, state.dpi));
  SendMessageW(form, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  SendMessageW(form, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  if (state.smallIcon != nullptr) DestroyIcon(state.smallIcon);
  if (state.largeIcon != nullptr) DestroyIcon(state.largeIcon);
  state.smallIcon = small;
  state.largeIcon = large;
}

void MoveScaled(HWND control, const RECT& at96, UINT dpi) {
  MoveWindow(control, scaled(at96.left, dpi), scaled(at96.top, dpi), scaled(at96.right, dpi),
             scaled(at96.bottom, dpi), TRUE);
}

// The form moved to a screen of another DPI: the rectangle the system
// suggests, every placed control at its place for that DPI, and the font
// made for it in place of the old one.
void ChangeDpi(HWND form, UINT dpi, const RECT& suggested) {
  FormState* state = FormStateOf(form);
  if (state == nullptr || dpi == 0) return;
  const HFONT font = messageFont(dpi);
  if (font == nullptr) return;
  const HFONT old = state->font;
  state->dpi = dpi;
  state->font = font;
  SetWindowPos(form, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)) == old) {
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
  }
  for (const Placement& p : state->layout) MoveScaled(p.control, p.at96, dpi);
  if (old != nullptr) DeleteObject(old);
  SetIcons(form, *state);
}

void ReleaseFormResources(HWND form) {
  FormState* state = FormStateOf(form);
  if (state == nullptr) return;
  // The children are gone by now: nothing uses the font any more.
  if (state->font != nullptr) DeleteObject(state->font);
  if (state->smallIcon != nullptr) DestroyIcon(state->smallIcon);
  if (state->largeIcon != nullptr) DestroyIcon(state->largeIcon);
  state->font = nullptr;
  state->smallIcon = state->largeIcon = nullptr;
  state->layout.clear();
}

void DrainTexts(HWND form) {
  FormState* state = StateOf(form);
  if (state == nullptr) return;
  std::deque<std::pair<HWND, const wchar_t*>> batch;
  {
    std::lock_guard lock(state->mu);
    batch.swap(state->pending);
  }
  for (const auto& [target, text] : batch) SetWindowTextW(target, text);
}

LRESULT CALLBACK FormProc(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FormState* state = StateOf(form)) {
    for (const FormHook& hook : state->hooks) {
      if (const std::optional<LRESULT> handled = hook(form, message, wParam, lParam)) return *handled;
    }
  }
  switch (message) {
    case WM_CLOSE:
      if (FormState* state = StateOf(form); state != nullptr && state->onClose) {
        // A copy: the handler may destroy the form.
        auto handler = state->onClose;
        handler();
      }
      return 0;
    case kDrainTextsMessage:
      DrainTexts(form);
      return 0;
    case WM_DPICHANGED:
      if (lParam != 0) ChangeDpi(form, LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_NCDESTROY:
      ReleaseFormResources(form);
      break;
  }
  return DefWindowProcW(form, message, wParam, lParam);
}

void RegisterFormClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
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

// Made at its place rather than moved there: each move of a window is a
// round trip to the window system (under Wine, to its server).
HWND CreateChild(HWND parent, const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle,
                 const Box& at) {
  static int nextId = 100;
  FormState* form = FormStateOf(parent);
  const UINT dpi = form != nullptr ? form->dpi : dpiOf(parent);
  const HWND window = CreateWindowExW(exStyle, windowClass, base::Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                      scaled(at.x, dpi), scaled(at.y, dpi), scaled(at.width, dpi),
                                      scaled(at.height, dpi), parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)),
                                      GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) {
    if (form != nullptr) form->layout.push_back({window, RECT{at.x, at.y, at.width, at.height}});
    // The system's message font (Segoe UI on current Windows), not the bold
    // System font that a bare CreateWindow control starts with.
    const HFONT font = form != nullptr && form->font != nullptr ? form->font : SharedMessageFont(dpi);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return window;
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

// The subclass bookkeeping: every procedure handed to the system, and for
// each window of ours its procedure and the one that procedure replaced. The
// windows are looked up here, in this process: anything on the desktop could
// set a window property to an address of its choice.
struct Procedures {
  std::mutex mu;  // windows of tests live on more than one thread
  // Pinned until the process ends (a deque keeps their addresses): the
  // system may call a procedure while its window goes away.
  std::deque<Subclass> windowProcs;
  std::deque<Callback> timerProcs;
  struct Installed {
    const Subclass* procedure = nullptr;
    WNDPROC old = nullptr;
  };
  std::map<HWND, Installed> byWindow;
  std::map<std::pair<HWND, UINT_PTR>, const Callback*> timers;
};

Procedures& procedures() {
  static Procedures* p = new Procedures;  // window messages may arrive while the process exits
  return *p;
}

Procedures::Installed InstalledOn(HWND window) {
  Procedures& p = procedures();
  std::lock_guard lock(p.mu);
  const auto it = p.byWindow.find(window);
  return it == p.byWindow.end() ? Procedures::Installed{} : it->second;
}

LRESULT CALLBACK ProcTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const Procedures::Installed installed = InstalledOn(window);
  if (installed.procedure == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  const LRESULT result = (*installed.procedure)(installed.old, window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    Procedures& p = procedures();
    std::lock_guard lock(p.mu);
    p.byWindow.erase(window);
  }
  return result;
}

void CALLBACK TimerTrampoline(HWND window, UINT message, UINT_PTR id, DWORD time) {
  const Callback* procedure = nullptr;
  {
    Procedures& p = procedures();
    std::lock_guard lock(p.mu);
    const auto it = p.timers.find({window, id});
    if (it != p.timers.end()) procedure = it->second;
  }
  if (procedure != nullptr) (*procedure)(window, message, id, time);
}

std::optional<std::string> PickFolder(HWND owner, std::string_view prompt, bool& available) {
  available = false;
  sys::ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put())))) {
    return std::nullopt;
  }
  available = true;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(base::Widen(prompt).c_str());
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  sys::ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  sys::UniqueCoTask<wchar_t> path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put()))) return std::nullopt;
  return base::Narrow(path.get());
}

std::optional<std::string> PickFolderClassic(HWND owner, std::string_view prompt) {
  const std::wstring title = base::Widen(prompt);
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  const sys::UniqueCoTask<std::remove_pointer_t<PIDLIST_ABSOLUTE>> list(SHBrowseForFolderW(&info));
  if (!list) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(list.get(), path)) return std::nullopt;
  return base::Narrow(path);
}

}  // namespace

HWND CreateForm(std::string_view title, DWORD style, int clientWidth, int clientHeight, DWORD sizedStyle) {
  RegisterFormClass();
  constexpr DWORD kExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
  // Made with its style, size and place rather than resized, restyled and
  // moved while hidden: each of those is a round trip to the window system
  // (under Wine, to its server and the X server) before the window shows.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  auto frame = [&](UINT dpi) {
    RECT outer{0, 0, scaled(clientWidth, dpi), scaled(clientHeight, dpi)};
    adjustWindowRect(outer, sizedStyle, kExStyle, dpi);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    const POINT at = CentredOn(primary, width, height);
    return RECT{at.x, at.y, at.x + width, at.y + height};
  };
  // The primary screen's DPI as the system gives it; the form's own, read
  // once it exists, decides.
  const UINT guess = systemDpi();
  const RECT at = frame(guess);
  const HWND form = CreateWindowExW(kExStyle, kFormClass, base::Widen(title).c_str(), style, at.left, at.top,
                                    at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  if (form == nullptr) return nullptr;
  // Never freed: other threads may still queue texts while the form goes away.
  auto* state = new FormState;
  SetWindowLongPtrW(form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  state->dpi = dpiOf(form);
  if (state->dpi != guess) {
    const RECT again = frame(state->dpi);
    SetWindowPos(form, nullptr, again.left, again.top, again.right - again.left, again.bottom - again.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  state->font = messageFont(state->dpi);
  SetIcons(form, *state);
  return form;
}

void OnClose(HWND form, std::function<void()> handler) {
  if (FormState* state = StateOf(form)) state->onClose = std::move(handler);
}

void AddFormHook(HWND form, FormHook hook) {
  if (FormState* state = StateOf(form)) state->hooks.push_back(std::move(hook));
}

HWND CreateEdit(HWND parent, Box at, Echo echo) {
  const DWORD style = WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | (echo == Echo::kPassword ? ES_PASSWORD : 0);
  const HWND edit = CreateChild(parent, L"EDIT", "", style, WS_EX_CLIENTEDGE, at);
  if (edit != nullptr && echo == Echo::kPassword) SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
  return edit;
}

HWND CreateLabel(HWND parent, std::string_view text, Box at, bool isPath) {
  return CreateChild(parent, L"STATIC", text,
                     SS_LEFTNOWORDWRAP | SS_NOPREFIX | (isPath ? SS_PATHELLIPSIS : SS_ENDELLIPSIS), 0, at);
}

HWND CreateButton(HWND parent, std::string_view text, Box at) {
  return CreateChild(parent, L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON, 0, at);
}

HWND CreateCheckBox(HWND parent, std::string_view text, Box at) {
  return CreateChild(parent, L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, 0, at);
}

void SetText(HWND window, std::string_view text) { SetWindowTextW(window, base::Widen(text).c_str()); }

std::string GetText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return "";
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return base::Narrow(text);
}

UINT FormDpi(HWND form) {
  const FormState* state = FormStateOf(form);
  return state != nullptr ? state->dpi : dpiOf(form);
}

void SetChecked(HWND checkBox, bool checked) {
  SendMessageW(checkBox, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool IsChecked(HWND checkBox) { return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Enable(HWND window, bool enabled) {
  // A disabled control loses the keyboard focus, and nothing in the form
  // has it then: a control pressed from the keyboard that disables itself
  // (Log in, the cooldown) takes it back when it is enabled again, unless
  // the user has put it elsewhere meanwhile.
  const HWND form = GetAncestor(window, GA_ROOT);
  FormState* state = FormStateOf(form);
  if (!enabled && state != nullptr && GetFocus() == window) state->focusBeforeDisable = window;
  EnableWindow(window, enabled ? TRUE : FALSE);
  if (enabled && state != nullptr && state->focusBeforeDisable == window) {
    state->focusBeforeDisable = nullptr;
    const HWND focus = GetFocus();
    if ((focus == nullptr || focus == form) && GetActiveWindow() == form) SetFocus(window);
  }
}

void CenterOnScreen(HWND window) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  const POINT at = CentredOn(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), bounds.right - bounds.left,
                             bounds.bottom - bounds.top);
  // Already there (a form is made centred): no move, no round trip.
  if (at.x == bounds.left && at.y == bounds.top) return;
  SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ShowMessageBox(HWND owner, std::string_view title, std::string_view text, UINT style) {
  return MessageBoxW(owner, base::Widen(text).c_str(), base::Widen(title).c_str(), style);
}

std::optional<std::string> BrowseFolder(HWND owner, std::string_view prompt) {
  // The modern picker needs COM in a single-threaded apartment; the UI
  // thread keeps it for the life of the process.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  bool available = false;
  std::optional<std::string> chosen = PickFolder(owner, prompt, available);
  if (!available) chosen = PickFolderClassic(owner, prompt);
  if (chosen && chosen->empty()) return std::nullopt;
  return chosen;
}

bool PostSetText(HWND form, HWND target, const wchar_t* text) {
  FormState* state = StateOf(form);
  if (state == nullptr) return false;
  {
    std::lock_guard lock(state->mu);
    state->pending.emplace_back(target, text);
  }
  // Should the post fail (a full queue), the next request's wake-up carries
  // this one out too.
  return PostMessageW(form, kDrainTextsMessage, 0, 0) != FALSE;
}

void Dispatch(HWND form, MSG& msg) {
  const bool enter = msg.message == WM_KEYDOWN && LOWORD(msg.wParam) == VK_RETURN;
  if (!enter && form != nullptr && IsWindow(form) && IsDialogMessageW(form, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop(HWND form) {
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return 0;
    Dispatch(form, msg);
  }
}

void setWndProc(HWND window, Subclass procedure) {
  const WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  // One procedure of ours per window: a second would call itself as "old".
  assert(old != ProcTrampoline);
  {
    Procedures& p = procedures();
    std::lock_guard lock(p.mu);
    p.windowProcs.push_back(std::move(procedure));
    p.byWindow[window] = {&p.windowProcs.back(), old};
  }
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ProcTrampoline));
}

UINT_PTR setTimer(HWND window, UINT_PTR id, UINT intervalMs, Callback procedure) {
  {
    Procedures& p = procedures();
    std::lock_guard lock(p.mu);
    p.timerProcs.push_back(std::move(procedure));
    p.timers[{window, id}] = &p.timerProcs.back();
  }
  return SetTimer(window, id, intervalMs, TimerTrampoline);
}

void killTimer(HWND window, UINT_PTR id) {
  KillTimer(window, id);
  // A tick already queued finds no procedure; the closure itself stays
  // pinned, since it may be the one running now.
  Procedures& p = procedures();
  std::lock_guard lock(p.mu);
  p.timers.erase({window, id});
}

}  // namespace winui
