#include <windows.h>

#include "sys/ticks.h"

namespace sys {
namespace {

using TickFn = DWORD(WINAPI*)();

// Bound by name once; kernel32 is always loaded, and the static import
// stays as a fallback should the lookup ever fail.
TickFn bindTickCount() {
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC fn = GetProcAddress(kernel, "GetTickCount")) return reinterpret_cast<TickFn>(reinterpret_cast<void*>(fn));
  }
  return &GetTickCount;
}

}  // namespace

uint32_t TickCount() {
  static const TickFn tickCount = bindTickCount();
  return static_cast<uint32_t>(tickCount());
}

}  // namespace sys
