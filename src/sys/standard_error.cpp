#include "sys/standard_error.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <cstdio>
#endif

namespace sys {

bool WriteStandardError(std::string_view bytes) {
#ifdef _WIN32
  // The handle, not the C runtime's stream: a GUI program that was started
  // without standard error and then joins a console has no stream for it
  // (the runtime bound its streams at the start), only the handle it sets.
  // WriteFile also leaves every line feed as it is.
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
#else
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
  return n == bytes.size();
#endif
}

}  // namespace sys
