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

}  // namespace sys
