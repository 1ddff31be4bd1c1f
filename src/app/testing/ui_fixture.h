// Drives the real window in tests: a log capture, a message pump that
// dispatches the way the program's loop does, a closer for modal boxes, and
// a fixture that builds the app with AppData in a temporary folder.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace app::uitest {

// Every "[kestrune]" line logged since the last Clear, without the tag.
inline testsupport::LogCapture& AppLog() { return testsupport::LogCapture::Of("[kestrune]"); }

// Dispatches messages until cond holds or the limit (a safety net, not an
// assertion on timing) passes; returns cond().
bool PumpUntil(HWND form, const std::function<bool()>& cond, int limitMs = 20000);
// Carries out every message queued to this thread so far.
void Flush(HWND form);
// A left click as the mouse gives it: press and release inside the control.
void Click(HWND control);
// A press on control, the pointer moved to (x, y) in its client area with
// the button held, and the release there: what a drag does.
void PressDragRelease(HWND control, int x, int y);
void PostKey(HWND control, WPARAM key);

// Watches for modal dialogs of this process on another thread, notes their
// caption and text and answers them with command.
class DialogCloser {
 public:
  struct Seen {
    std::string title;
    std::string text;
    int defaultButton = 0;  // the id Enter would press (IDYES, IDNO, ...)
  };
  explicit DialogCloser(WPARAM command = IDOK);
  ~DialogCloser();
  std::vector<Seen> seen();
  size_t count();

 private:
  void run();
  WPARAM command_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

struct UiOptions {
  config::Config stored;      // written to the store first, when storeIt
  bool storeIt = false;
  std::function<void(app&)> beforeArm;  // runs between window and bridge
};

class Ui {
 public:
  explicit Ui(UiOptions options = {});
  ~Ui();
  app& a() { return *app_; }
  const Controls& controls() { return app_->controls(); }
  HWND form() { return app_->controls().form; }
  Buttons buttons;
  testsupport::TempDir dir;
  // What each accepted login handed to the background half (UI thread).
  std::vector<workflow::LoginRequest> requests;

 private:
  testsupport::ScopedEnv appData_;
  std::unique_ptr<app> app_;
  std::vector<std::thread> tasks_;  // joined before the record goes
};

std::string ReadClipboard();
void WriteClipboard(const std::string& text);

}  // namespace app::uitest
