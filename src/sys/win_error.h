// Errors of failing Win32 calls: the API's name and the system's message.
#pragma once

#include <windows.h>

#include <string_view>

#include "base/error.h"

namespace sys {

// "<api>: <system message for code>" (no trailing period or line break).
base::Error WinError(std::string_view api, DWORD code);
inline base::Error LastWinError(std::string_view api) { return WinError(api, GetLastError()); }
std::string SystemMessage(DWORD code);

// Owner of a kernel HANDLE.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace sys
