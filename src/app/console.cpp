#include "app/console.h"

#include "app/log_file.h"
#include "sys/environment.h"

namespace app {
namespace {
constexpr DWORD kConsoleListRoom = 64;

bool keepConsole() { return !sys::Getenv("FFXIV_CONSOLE").empty(); }

// A handle the system gave this process for standard error: a pipe or file
// of whoever started it, or a console's. A GUI program started without one
// has none, or a value left over from its parent that is no handle here.
bool leadsSomewhere(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Standard error is written through its handle (sys/standard_error.h): the
// console's screen buffer becomes that handle, which the process keeps to
// its end.
void pointStandardErrorAtConsole() {
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, console);
}

}  // namespace

void attachConsole() {
  const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
  const bool connected = leadsSomewhere(given);
  // Access denied: attached already (Wine gives a GUI program the console
  // of the process that started it).
  bool joined = AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
  if (!joined && keepConsole()) joined = AllocConsole();
  if (!joined) return;
  // Joining or making a console may set the standard handles to it: a pipe
  // or file given at the start keeps the log.
  if (connected) {
    SetStdHandle(STD_ERROR_HANDLE, given);
  } else {
    pointStandardErrorAtConsole();
  }
}

int consoleProcessCount() {
  // With more processes than room the system returns the full count and
  // leaves the list unused: only the count matters here.
  DWORD list[kConsoleListRoom];
  return static_cast<int>(GetConsoleProcessList(list, kConsoleListRoom));
}

void hideConsoleWindow(HWND window) { ShowWindow(window, SW_HIDE); }

void hideConsole() {
  if (keepConsole()) {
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
