#include <windows.h>

#include "sys/ticks.h"

namespace sys {
namespace {

using TickFn = DWORD(WINAPI*)();

// GetTickCount is bound by name once. kernel32 is always loaded and always
// exports it; were it ever missing, the low half of GetTickCount64 is the
// same count.
DWORD WINAPI lowTickCount64() { return static_cast<DWORD>(GetTickCount64()); }

TickFn bindTickCount() {
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC fn = GetProcAddress(kernel, "GetTickCount")) return reinterpret_cast<TickFn>(reinterpret_cast<void*>(fn));
  }
  return &lowTickCount64;
}

}  // namespace

uint32_t TickCount() {
  static const TickFn tickCount = bindTickCount();
  return static_cast<uint32_t>(tickCount());
}

}  // namespace sys
