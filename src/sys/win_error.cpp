/*
 * Builds errors from Win32 codes: WinError puts the API's name before SystemMessage's text and,
 * for missing or locked files, adds ErrNotExist or ErrInUse.
 */
#include "sys/win_error.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "sys/file.h"
#include "sys/unique_win.h"

namespace sys {

std::string SystemMessage(DWORD code) {
  UniqueLocal<wchar_t> buf;
  // No arguments are passed, so inserts such as %1 must stay unexpanded.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(buf.put()), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = base::Narrow(std::wstring_view(buf.get(), n));
  // Without its period and line break, "Access is denied" can stand before a colon.
  text.resize(base::TrimRight(text, "\r\n .").size());
  // A code without a message still gives text: 12345 becomes "error 12345".
  if (text.empty()) text = base::Sprintf("error %d", static_cast<unsigned long>(code));
  return text;
}

base::Error WinError(std::string_view api, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return base::Errorf("%s: %s: %w", api, SystemMessage(code), base::ErrNotExist);
  }
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return base::Errorf("%s: %s: %w", api, SystemMessage(code), ErrInUse);
  }
  return base::Errorf("%s: %s", api, SystemMessage(code));
}

}  // namespace sys
