// The window layer: a top-level form and its child controls, written over
// user32, comctl32 and shell32. Everything here runs on the UI thread, except
// PostSetText, which any thread may call.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace winui {

// A timer procedure of the program, and a window procedure put over a
// window's own: old is the procedure it replaced, to pass messages on to.
// The system calls them through shared trampolines; this layer keeps every
// one until the process ends.
using Callback = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using Subclass = std::function<LRESULT(WNDPROC old, HWND, UINT, WPARAM, LPARAM)>;

// A rectangle in a form's client area, in pixels at 96 DPI.
struct Box {
  int x, y, width, height;
};

// The form: style with WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, titled, the
// program's icon, hidden until shown, centred on the primary screen's work
// area. Its outer size is that of a client area of clientWidth ×
// clientHeight (96-DPI figures, scaled to the form's DPI) under sizedStyle,
// which may differ from style. It owns the font of its controls and its
// icons, both made for the DPI of its screen, and freed with it.
HWND CreateForm(std::string_view title, DWORD style, int clientWidth, int clientHeight, DWORD sizedStyle);
// Runs on every close request (close box, Alt+F4, system menu, WM_CLOSE).
// Without a handler the form ignores close requests.
void OnClose(HWND form, std::function<void()> handler);
// Sees the form's messages before the form does (UI thread, in the order
// added); a hook that gives a result has handled the message.
using FormHook = std::function<std::optional<LRESULT>(HWND form, UINT message, WPARAM, LPARAM)>;
void AddFormHook(HWND form, FormHook hook);

// Controls are made at their place, given for 96 DPI and scaled to the DPI
// of their form; the form keeps it and places them again when its DPI
// changes (WM_DPICHANGED: the suggested rectangle, a font made for the new
// DPI).
enum class Echo { kPlain, kPassword };  // kPassword shows asterisks
HWND CreateEdit(HWND parent, Box at, Echo echo = Echo::kPlain);
// A one-line label; a text too long for it is shortened with "...": at its
// end, or in the middle for a path, so that the folder's own name stays.
HWND CreateLabel(HWND parent, std::string_view text, Box at, bool isPath = false);
HWND CreateButton(HWND parent, std::string_view text, Box at);
HWND CreateCheckBox(HWND parent, std::string_view text, Box at);

void SetText(HWND window, std::string_view text);
std::string GetText(HWND window);
// The DPI the form is laid out for.
UINT FormDpi(HWND form);
void SetChecked(HWND checkBox, bool checked);
bool IsChecked(HWND checkBox);
// A control of a form that had the keyboard focus when it was disabled gets
// it back when it is enabled, if no other window of the form has it then.
void Enable(HWND window, bool enabled);

void CenterOnScreen(HWND window);

// A modal message box owned by owner; returns MessageBoxW's result.
int ShowMessageBox(HWND owner, std::string_view title, std::string_view text, UINT style);

// The folder picker owned by owner, prompt as its title; nullopt when it is
// cancelled or gives no file-system path.
std::optional<std::string> BrowseFolder(HWND owner, std::string_view prompt);

// Queues "set target's text to text" to the form's thread without waiting.
// text must stay valid until the request has been carried out.
bool PostSetText(HWND form, HWND target, const wchar_t* text);

// Handles one message the way the message loop does: dialog-style keyboard
// navigation (Tab, arrows) for form, except Enter, which goes to the focused
// control so that its own procedure sees it.
void Dispatch(HWND form, MSG& msg);
// Runs the message loop until WM_QUIT; returns the quit code.
int RunMessageLoop(HWND form);

// Procedure and timer plumbing over the shared trampolines.
// Puts procedure over window's current procedure; one per window.
void setWndProc(HWND window, Subclass procedure);
// SetTimer with procedure; its result, 0 on failure.
UINT_PTR setTimer(HWND window, UINT_PTR id, UINT intervalMs, Callback procedure);
// KillTimer, and procedure is no longer called for the timer.
void killTimer(HWND window, UINT_PTR id);

}  // namespace winui
