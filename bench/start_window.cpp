// start_window ROUNDS EXE...: how long each program takes from its start to
// its first visible top-level window, measured inside Wine so that both
// programs start the same way on the same warm wineserver. Rounds are
// interleaved (A B A B ...); each start is ended once its window shows.
// Prints one line per program: its name, the median and every time in ms.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "quiet_start.h"

namespace {

struct Search {
  DWORD pid;
  bool found;
};

BOOL CALLBACK visibleOf(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == s->pid && IsWindowVisible(window)) {
    s->found = true;
    return FALSE;
  }
  return TRUE;
}

double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

// Milliseconds from CreateProcessW to a visible window, or -1.
double startOnce(const std::wstring& exe) {
  PROCESS_INFORMATION pi{};
  LARGE_INTEGER t0, t1;
  if (!StartQuietly(exe, L"\"" + exe + L"\"", t0, pi)) return -1;
  Search s{pi.dwProcessId, false};
  double ms = -1;
  for (int i = 0; i < 20000; ++i) {
    EnumWindows(visibleOf, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      QueryPerformanceCounter(&t1);
      ms = seconds(t0, t1) * 1000;
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ms;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: start_window ROUNDS EXE...\n", stderr);
    return 2;
  }
  const int rounds = _wtoi(argv[1]);
  std::vector<std::vector<double>> times(argc - 2);
  for (int e = 2; e < argc; ++e) startOnce(argv[e]);  // warm the file cache and the server
  for (int r = 0; r < rounds; ++r) {
    for (int e = 2; e < argc; ++e) {
      const double ms = startOnce(argv[e]);
      if (ms < 0) {
        std::fwprintf(stderr, L"%ls: no window\n", argv[e]);
        return 1;
      }
      times[e - 2].push_back(ms);
    }
  }
  for (int e = 2; e < argc; ++e) {
    auto sorted = times[e - 2];
    std::sort(sorted.begin(), sorted.end());
    std::wprintf(L"%ls %.1f", argv[e], sorted[sorted.size() / 2]);
    for (double t : times[e - 2]) std::wprintf(L" %.1f", t);
    std::wprintf(L"\n");
  }
  return 0;
}
