// Windows that hold controls: the program's form and its modal dialogs. Both
// lay their controls out from 96-DPI boxes at the DPI of their screen, give
// them the system's message font for it, and do both again when the screen's
// DPI changes (WM_DPICHANGED). The font and the icons are owned here and
// freed when replaced and when the window goes.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/winui/wnd.h"
#include "base/unique.h"

namespace app::winui {

using UniqueFont = base::UniquePtr<HFONT__, DeleteObject>;
using UniqueIcon = base::UniquePtr<HICON__, DestroyIcon>;

class Window : public Wnd {
 public:
  // The DPI the window is laid out for, and its font for that DPI.
  UINT dpi() const { return dpi_; }
  HFONT font() const { return font_.get(); }

  // Controls, made in this order at their place for the window's DPI.
  Edit& addEdit(Box at, Echo echo = Echo::kPlain);
  Label& addLabel(std::string_view text, Box at, LabelKind kind = LabelKind::kLine);
  Button& addButton(std::string_view text, Box at, ButtonKind kind = ButtonKind::kPush);
  CheckBox& addCheckBox(std::string_view text, Box at);

  // Puts control right after after (HWND_TOP: first) in the z-order, which is
  // the Tab order and where screen readers look for a field's label; the
  // creation order stays.
  void moveInZOrder(HWND control, HWND after);

  // The control (of this window) whose window is h, or nullptr.
  Control* controlOf(HWND h) const;

 protected:
  // The client area's size at 96 DPI.
  Window(int clientWidth, int clientHeight) : clientWidth_(clientWidth), clientHeight_(clientHeight) {}
  int clientWidth() const { return clientWidth_; }
  int clientHeight() const { return clientHeight_; }
  // A font for dpi in place of the old one, the controls on it and at their
  // places, the window at outer (its rectangle for dpi); then icons.
  void applyDpi(UINT dpi, const RECT& outer);
  // Start-up: the DPI and its font, before any control is made.
  void setUpDpi(UINT dpi);
  // The window's own things drawn for the new DPI (the form's icons).
  virtual void onDpiApplied() {}
  // The message handling every such window shares (timers, handlers, DPI
  // changes); nullopt when the message goes on to the default procedure.
  std::optional<LRESULT> dispatchWindowMessage(const Message& m);
  // WM_NCDESTROY: the window and, before it, its children are gone; no
  // object holds on to a handle the system may give to another window.
  void windowDestroyed();

 private:
  friend class Control;
  template <class C>
  C& addControl(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle, Box at);

  int clientWidth_;
  int clientHeight_;
  UINT dpi_ = 96;
  UniqueFont font_;
  std::vector<std::unique_ptr<Control>> controls_;
  // Made controls count up from here; the ids below are for a dialog's own
  // (IDOK, IDCANCEL and the fields its callers look up).
  int nextId_ = 1000;
  // The control that had the focus when it was disabled.
  HWND focusBeforeDisable_ = nullptr;
};

// The program's top-level window: styled with WS_EX_CONTROLPARENT |
// WS_EX_APPWINDOW, titled, the program's icon drawn for its DPI, hidden until
// shown, made centred on the primary screen's work area.
class Form final : public Window {
 public:
  // Outer size that of a client area of clientWidth × clientHeight (96-DPI
  // figures, scaled to the form's DPI) under sizedStyle, which may differ
  // from style.
  Form(std::string_view title, DWORD style, int clientWidth, int clientHeight, DWORD sizedStyle);
  ~Form() override;

  // Runs on every close request (close box, Alt+F4, system menu, WM_CLOSE).
  // Without a handler the form ignores close requests.
  void onClose(std::function<void()> handler) { onClose_ = std::move(handler); }

  // Any thread: queues "set target's text to text" to the form's thread
  // without waiting. text must stay valid until the request is carried out.
  bool postSetText(HWND target, const wchar_t* text);

  void centerOnScreen();

  // The keyboard focus, as a dialog box keeps it: the control that has it
  // when the form is deactivated (a message box, a dialog, another program)
  // gets it back when the form is activated again; a control disabled
  // meanwhile hands it on to the next in Tab order. focus puts it on
  // control now, or at the next activation while the form is inactive.
  void focus(HWND control);

  // The form object behind h, when h is a form of this program.
  static Form* Of(HWND h);

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void onDpiApplied() override;
  void drainTexts();
  // WM_ACTIVATE; true when the focus was put on a control.
  bool restoreFocus();

  std::function<void()> onClose_;
  UniqueIcon smallIcon_;
  UniqueIcon largeIcon_;
  std::mutex mu_;  // guards pending_
  std::deque<std::pair<HWND, const wchar_t*>> pending_;
  HWND focusToRestore_ = nullptr;
};

// A modal dialog over an owner, made from an empty template: a subclass
// adds its controls in create(), at 96-DPI boxes, exactly as the form does.
// Enter presses the button made with ButtonKind::kDefault (IDOK), Escape
// and the close box are IDCANCEL, Tab goes through the controls in the
// order they were made.
class Dialog : public Window {
 public:
  // Shows the dialog over owner until end(); returns end's code.
  INT_PTR run(HWND owner);

 protected:
  Dialog(std::string_view title, int clientWidth, int clientHeight)
      : Window(clientWidth, clientHeight), title_(title) {}
  // Makes the controls (the window exists, DPI and font are set); returns
  // the control to take the keyboard focus.
  virtual HWND create() = 0;
  // WM_COMMAND from a control or a key: IDOK and IDCANCEL included.
  virtual void onCommand(int id, int code, HWND control) = 0;
  void end(INT_PTR code);
  // A button with the command id, for IDOK and IDCANCEL.
  Button& addCommandButton(std::string_view text, Box at, int id, ButtonKind kind = ButtonKind::kPush);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  std::string title_;
  HWND owner_ = nullptr;
};

// The DPI a window of ours is laid out for (a form's or a dialog's), else
// the DPI of its screen.
UINT WindowDpi(HWND window);

// Handles one message the way the message loop does: dialog-style keyboard
// navigation (Tab, arrows) for form, except Enter, which goes to the focused
// control so that its own procedure sees it.
void Dispatch(HWND form, MSG& msg);
// Runs the message loop until WM_QUIT; returns the quit code.
int RunMessageLoop(HWND form);

// A modal message box owned by owner; returns MessageBoxW's result.
int ShowMessageBox(HWND owner, std::string_view title, std::string_view text, UINT style);

// The folder picker owned by owner, prompt as its title; nullopt when it is
// cancelled or gives no file-system path.
std::optional<std::string> BrowseFolder(HWND owner, std::string_view prompt);

}  // namespace app::winui
