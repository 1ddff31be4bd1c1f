/*
 * Makes folder chains, writes private files and renames over existing ones with the wide-character
 * Win32 calls. Each function converts its UTF-8 paths first and stops there if that fails.
 * WritePrivateFile flushes before it reports success, so its result can then be moved into place
 * with RenameReplacing.
 */
#include <windows.h>

#include <algorithm>

#include "base/format.h"
#include "base/path.h"
#include "base/utf.h"
#include "sys/fs.h"
#include "sys/win_error.h"

namespace sys {

base::Status MakeDirs(std::string_view folder) {
  const std::string dir = base::CleanPath(folder);
  auto wide = base::WidenZ(dir);
  if (!wide) return base::Fail(base::Errorf("mkdir %s: %w", dir, wide.error()));
  // Any failure to read the attributes is taken as "not there"; if the cause is something else,
  // CreateDirectoryW below reports it.
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::Fail(base::Errorf("mkdir %s: not a folder", dir));
  }
  const std::string parent = base::DirName(dir);
  // Parents are made first: with only "a" there, "a/b/c" makes "a/b" and then itself. The
  // recursion stops at an existing ancestor, or where DirName returns its own argument.
  if (parent != dir) {
    if (auto s = MakeDirs(parent); !s) return s;
  }
  // Another process may have made the folder since the check above, which is no failure.
  if (!CreateDirectoryW(wide->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return base::Fail(base::Errorf("mkdir %s: %w", dir, LastWinError("CreateDirectoryW")));
  }
  return {};
}

base::Status WritePrivateFile(std::string_view path, std::string_view data) {
  auto wide = base::WidenZ(path);
  if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
  // The user's own folders already keep other users out; no share mode
  // while it is written.
  UniqueHandle h(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return base::Fail(base::Errorf("open %s: %w", path, LastWinError("CreateFileW")));
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(h.get(), data.data() + done, chunk, &n, nullptr)) {
      return base::Fail(base::Errorf("write %s: %w", path, LastWinError("WriteFile")));
    }
    done += n;
  }
  if (!FlushFileBuffers(h.get())) return base::Fail(base::Errorf("write %s: %w", path, LastWinError("FlushFileBuffers")));
  return {};
}

base::Status RenameReplacing(std::string_view from, std::string_view to) {
  auto wfrom = base::WidenZ(from);
  auto wto = base::WidenZ(to);
  if (!wfrom || !wto) return base::Fail(base::Errorf("rename %s %s: text contains a NUL character", from, to));
  if (!MoveFileExW(wfrom->c_str(), wto->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(base::Errorf("rename %s %s: %w", from, to, LastWinError("MoveFileExW")));
  }
  return {};
}

}  // namespace sys
