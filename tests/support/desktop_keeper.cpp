// Keeps the Wine prefix's desktop open while the tests run. Wine closes a
// desktop (and ends explorer.exe) about ten seconds after its last program
// leaves it; the next program then waits while explorer and the services it
// asks for start again, which took up to ten seconds under load, and a
// program that starts while the desktop shuts down meets it half gone.
//   desktop_keeper         starts a holder of the desktop and returns once it
//                          holds it (at once when one already does)
//   desktop_keeper --stop  tells the holder to end
#include <cwchar>
#include <string>

#include <windows.h>

namespace {

constexpr wchar_t kStopEvent[] = L"kestrune-test-desktop-keeper-stop";
constexpr wchar_t kReadyEvent[] = L"kestrune-test-desktop-keeper-ready";
constexpr DWORD kReadyLimitMs = 60000;

int stop() {
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEvent);
  if (stop == nullptr) return 0;  // none holds it
  SetEvent(stop);
  CloseHandle(stop);
  return 0;
}

int hold() {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
  if (stop == nullptr) return 1;
  const bool another = GetLastError() == ERROR_ALREADY_EXISTS;
  HWND holder = nullptr;
  if (!another) {
    // A program that owns a window is one of the desktop's users; this one
    // is never shown.
    holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent)) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  if (!another) WaitForSingleObject(stop, INFINITE);
  if (holder != nullptr) DestroyWindow(holder);
  CloseHandle(stop);
  return 0;
}

int start() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
  if (ready == nullptr) return 1;
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return 1;
  }
  CloseHandle(pi.hThread);
  HANDLE either[] = {ready, pi.hProcess};
  const DWORD got = WaitForMultipleObjects(2, either, FALSE, kReadyLimitMs);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  return got == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wcscmp(argv[1], L"--stop") == 0) return stop();
  if (argc > 1 && std::wcscmp(argv[1], L"--hold") == 0) return hold();
  return start();
}
