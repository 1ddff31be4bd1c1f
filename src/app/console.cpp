#include "app/console.h"

#include <windows.h>

#include "app/log.h"
#include "sys/environment.h"

int consoleProcessCount() {
  DWORD pids[64];
  const DWORD n = GetConsoleProcessList(pids, 64);
  return static_cast<int>(n);
}

static void hideConsoleWindow(HWND window) { ShowWindow(window, SW_HIDE); }

void hideConsole() {
  if (!sys::Getenv("FFXIV_CONSOLE").empty()) {
    logf("console kept visible (FFXIV_CONSOLE set)");
    return;
  }
  HWND console = GetConsoleWindow();
  if (console == nullptr) return;
  const int n = consoleProcessCount();
  if (n == 1) {
    hideConsoleWindow(console);
    logf("console window hidden");
  } else {
    logf("console shared with %d process(es); leaving visible", n);
  }
}
