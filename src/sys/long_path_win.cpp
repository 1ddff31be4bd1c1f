#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/utf.h"
#include "sys/long_path_win.h"
#include "sys/win_error.h"

namespace sys {

base::Result<std::wstring> LongPath(std::string_view path) {
  auto wide = base::WidenZ(path);
  if (!wide) return base::Fail(wide.error());
  // The extended form takes "/" as part of a name, not as a separator.
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  if (wide->starts_with(L"\\\\?\\")) return *wide;
  if (wide->empty()) *wide = L".";
  // GetFullPathNameW does the normalisation ("/" to "\", "." and "..") that
  // the prefix switches off later.
  std::vector<wchar_t> full(wide->size() + MAX_PATH);
  for (;;) {
    const DWORD n = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return base::Fail(LastWinError("GetFullPathNameW"));
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  std::wstring out(full.begin(), full.end());
  if (out.starts_with(L"\\\\.\\") || out.starts_with(L"\\\\?\\")) return out;  // devices stay as they are
  if (out.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + out.substr(2);
  return L"\\\\?\\" + out;
}

}  // namespace sys
