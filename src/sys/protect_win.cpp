/*
 * Seals and opens byte strings with the Windows data protection API; both directions share run,
 * which hands back a copy of the system's buffer or an error naming the call that failed.
 */
#include <windows.h>
#include <dpapi.h>

#include "sys/protect.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace sys {
namespace {

using CryptFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

base::Result<std::string> run(std::string_view in, bool protect) {
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{};
  BOOL ok;
  if (protect) {
    ok = CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  } else {
    ok = CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  }
  if (!ok) return base::Fail(LastWinError(protect ? "CryptProtectData" : "CryptUnprotectData"));
  // Owned before the copy, so the buffer is freed even if allocating the string throws.
  const UniqueLocal<BYTE> owned(output.pbData);
  std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // After unprotecting, this buffer holds the plaintext, so it is wiped before owned frees it.
  SecureZeroMemory(output.pbData, output.cbData);
  return result;
}

}  // namespace

base::Result<std::string> ProtectData(std::string_view plain) { return run(plain, true); }
base::Result<std::string> UnprotectData(std::string_view sealed) { return run(sealed, false); }

}  // namespace sys
