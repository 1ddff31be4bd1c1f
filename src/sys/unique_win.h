// Owners of the Windows handle kinds: kernel handles, memory that a system
// call allocated, COM interfaces.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "base/unique.h"

namespace sys {

// Creation calls give either NULL or INVALID_HANDLE_VALUE for "none".
struct HandleTraits {
  using Handle = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
using UniqueHandle = base::Unique<HandleTraits>;

// A buffer handed out with FORMAT_MESSAGE_ALLOCATE_BUFFER, CryptProtectData
// and the like.
template <class T>
using UniqueLocal = base::UniquePtr<T, LocalFree>;

// Movable global memory, as the clipboard takes it: owned until
// SetClipboardData accepts it, when the owner lets go of it.
using UniqueGlobal = base::UniquePtr<void, GlobalFree>;

// A buffer of the COM task allocator (display names, item lists).
template <class T>
using UniqueCoTask = base::UniquePtr<T, CoTaskMemFree>;

// One reference to a COM interface.
template <class I>
struct ComTraits {
  using Handle = I*;
  static I* Invalid() { return nullptr; }
  static void Close(I* p) { p->Release(); }
};
template <class I>
using ComPtr = base::Unique<ComTraits<I>>;

}  // namespace sys
