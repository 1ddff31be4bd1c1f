/*
 * Does the environment and machine queries with the wide Windows calls, converting names and
 * values with Widen and Narrow at the border. The calls differ in how they report lengths and
 * short buffers, so each function follows the convention of its own call. Nothing is cached
 * between calls.
 */
#include <windows.h>

#include <cwchar>
#include <vector>

#include "base/format.h"
#include "base/utf.h"
#include "sys/environment.h"
#include "sys/win_error.h"

namespace sys {

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::wstring wname = base::Widen(name);
  // A result of 0 does not by itself mean the variable is missing; the last error decides, and
  // clearing it keeps an older code from being mistaken for this call's.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call counts the terminator, the second does not: for "abc" they return 4 and then 3.
  std::vector<wchar_t> buf(n);
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  return base::Narrow(std::wstring_view(buf.data(), n));
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of terminated strings closed by an empty one. For "A=1" the step is 3 + 1
  // characters, landing on the next entry.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) out.push_back(base::Narrow(e));
  FreeEnvironmentStringsW(block);
  return out;
}

base::Status SetEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::wstring wname = base::Widen(name);
  const std::wstring wvalue = value ? base::Widen(*value) : std::wstring();
  // A null pointer removes the variable while an empty string sets it to empty, so value itself is
  // tested and not wvalue.
  if (!SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr)) {
    return base::Fail(LastWinError("SetEnvironmentVariableW"));
  }
  return {};
}

base::Result<std::string> ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(LastWinError("GetModuleFileNameW"));
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is
    // complete. The buffer grows from 260 to 520 and on until it fits.
    if (n < buf.size()) return base::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> HostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 64];
  DWORD n = static_cast<DWORD>(std::size(buf));
  // n goes in as the capacity and comes back as the length without the terminator.
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return base::Fail(LastWinError("GetComputerNameExW"));
  return base::Narrow(std::wstring_view(buf, n));
}

int ProcessorCount() {
  // Counts across all processor groups, since one group holds at most 64.
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace sys
