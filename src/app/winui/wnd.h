// Windows as objects. A Wnd owns one window of this program: the handlers
// that see its messages, its timers and, for a control, its place at 96 DPI.
// Handlers go in through SetWindowSubclass with the object as the
// subclass's data (when the first comes, so the last subclass is outermost), so they go away with the object or the window, whichever
// goes first; nothing is pinned for the life of the process. Everything here
// runs on the thread that made the window.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::winui {

class Window;

// A rectangle in a window's client area, in pixels at 96 DPI.
struct Box {
  int x, y, width, height;
};

// One message as a window procedure receives it.
struct Message {
  HWND window;
  UINT id;
  WPARAM wParam;
  LPARAM lParam;
};

// Sees a message before the window's own procedure; a result means the
// message is handled and goes no further.
using MessageHandler = std::function<std::optional<LRESULT>(const Message&)>;

// From inside a handler: the window's own procedure for the message, now
// (for a handler that acts after the window has, as a check box toggles
// before its action reads it).
LRESULT CallOwnProcedure(const Message& m);

class Wnd {
 public:
  Wnd() = default;
  // Removes the handlers and destroys the window, unless it is gone already
  // (a window destroys its children before its own object goes).
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Handlers run in the order added; the first result ends the run.
  void addHandler(MessageHandler handler);
  // SetTimer on the window, its ticks carried out by onTick; a second timer
  // with the same id replaces the first. False when the system refuses it.
  bool setTimer(UINT_PTR id, UINT intervalMs, std::function<void()> onTick);
  // A tick already queued finds nothing to do.
  void killTimer(UINT_PTR id);

  std::string text() const;
  void setText(std::string_view text);

 protected:
  // How the window's messages reach this object: through a subclass over
  // the window's own procedure (controls), or from the procedure of a
  // window class or dialog of this program, which calls dispatch itself.
  enum class Hook { kSubclass, kOwnProcedure };
  void attach(HWND window, Hook hook);
  // Timers and handlers; nullopt when neither took the message.
  std::optional<LRESULT> dispatch(const Message& m);
  // The window is being destroyed (WM_NCDESTROY): it is no longer ours.
  void detach();

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);

  void needMessages();

  HWND hwnd_ = nullptr;
  Hook hook_ = Hook::kSubclass;
  bool subclassed_ = false;
  std::vector<MessageHandler> handlers_;
  std::map<UINT_PTR, std::function<void()>> timers_;
};

// A child control of a Window, made at its place for the window's DPI.
class Control : public Wnd {
 public:
  Control(Window& parent, Box at) : parent_(parent), box_(at) {}
  Window& parent() const { return parent_; }
  const Box& box() const { return box_; }
  // Moves the control to its place at dpi.
  void place(UINT dpi);
  // A control that had the keyboard focus when it was disabled gets it back
  // when it is enabled, if nothing else in its window has it then.
  void enable(bool enabled);
  // The id its window reports to its parent (GWLP_ID), for a dialog's
  // commands and for GetDlgItem.
  void setId(int id);

 private:
  friend class Window;
  Window& parent_;
  Box box_;
};

enum class Echo { kPlain, kPassword };  // kPassword shows asterisks

class Edit : public Control {
 public:
  using Control::Control;
};

// A one-line label shortens a text too long for it with "...": at its end,
// or in the middle for a path, so that the folder's own name stays. A
// wrapped label breaks its text between words.
enum class LabelKind { kLine, kPath, kWrapped };
class Label : public Control {
 public:
  using Control::Control;
};

enum class ButtonKind { kPush, kDefault };
class Button : public Control {
 public:
  using Control::Control;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  void setChecked(bool checked);
};

// The text of any window, as UTF-8.
std::string GetText(HWND window);
void SetText(HWND window, std::string_view text);
bool IsChecked(HWND checkBox);

}  // namespace app::winui
