#include "app/console.h"

#include "app/log_file.h"
#include "sys/environment.h"

namespace app {
namespace {
constexpr DWORD kConsoleListRoom = 64;
}  // namespace

int consoleProcessCount() {
  // With more processes than room the system returns the full count and
  // leaves the list unused: only the count matters here.
  DWORD list[kConsoleListRoom];
  return static_cast<int>(GetConsoleProcessList(list, kConsoleListRoom));
}

void hideConsoleWindow(HWND window) { ShowWindow(window, SW_HIDE); }

void hideConsole() {
  if (!sys::Getenv("FFXIV_CONSOLE").empty()) {
    logf("console kept visible (FFXIV_CONSOLE set)");
    return;
  }
  const HWND console = GetConsoleWindow();
  if (console == nullptr) return;
  const int n = consoleProcessCount();
  if (n == 1) {
    hideConsoleWindow(console);
    logf("console window hidden");
  } else {
    logf("console shared with %d process(es); leaving visible", n);
  }
}

}  // namespace app
