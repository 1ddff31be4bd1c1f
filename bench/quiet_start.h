// Starting a program whose own output is not what a benchmark times: its
// standard handles lead to NUL.
#pragma once

#include <windows.h>

#include <string>

// CreateProcessW for exe with command line cmd, its standard handles on NUL,
// the moment just before the call in t0. False when it does not start.
inline bool StartQuietly(const std::wstring& exe, std::wstring cmd, LARGE_INTEGER& t0, PROCESS_INFORMATION& pi) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  pi = PROCESS_INFORMATION{};
  QueryPerformanceCounter(&t0);
  const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(nul);
  return started != FALSE;
}
