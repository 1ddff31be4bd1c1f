#include <windows.h>

#include "base/format.h"
#include "base/path.h"
#include "base/unique.h"
#include "base/utf.h"
#include "sys/dirs.h"
#include "sys/long_path_win.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace sys {
namespace {

bool isRealDir(DWORD attrs) {
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

struct FindTraits {
  using Handle = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { FindClose(h); }
};
using UniqueFind = base::Unique<FindTraits>;

// Calls visit(name, attributes) for each entry of the directory wide (in
// extended form), "." and ".." left out.
template <class Visit>
base::Status eachEntry(const std::wstring& wide, std::string_view path, Visit visit) {
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    return base::Fail(base::Errorf("open %s: %w", path, LastWinError("FindFirstFileExW")));
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (auto st = visit(name, data.dwFileAttributes); !st) return st;
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    return base::Fail(base::Errorf("read %s: %w", path, LastWinError("FindNextFileW")));
  }
  return {};
}

// A read-only file or directory refuses deletion until the flag is gone.
void clearReadOnly(const std::wstring& wide, DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

bool gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Everything that can go goes; the first failure is the one reported. An
// entry that vanished meanwhile is removed already.
base::Status removeTree(const std::wstring& wide, const std::string& path, DWORD attrs) {
  clearReadOnly(wide, attrs);
  if (isRealDir(attrs)) {
    base::Status first;
    auto listed = eachEntry(wide, path, [&](std::wstring_view name, DWORD childAttrs) -> base::Status {
      auto st = removeTree(wide + L"\\" + std::wstring(name), path + "\\" + base::Narrow(name), childAttrs);
      if (!st && first) first = st;
      return {};
    });
    if (!listed) return listed;
    if (!first) return first;
  }
  // A junction or directory link is a directory entry of its own: removing
  // it leaves its target alone.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(wide.c_str()) && !gone(GetLastError())) {
      return base::Fail(base::Errorf("remove %s: %w", path, LastWinError("RemoveDirectoryW")));
    }
  } else if (!DeleteFileW(wide.c_str()) && !gone(GetLastError())) {
    return base::Fail(base::Errorf("remove %s: %w", path, LastWinError("DeleteFileW")));
  }
  return {};
}

// The first file below the directory wide that a program holds open without
// allowing its deletion (asking for delete access while sharing everything
// fails only then), or "" when there is none.
base::Result<std::string> fileInUse(const std::wstring& wide, const std::string& path) {
  std::string found;
  auto st = eachEntry(wide, path, [&](std::wstring_view name, DWORD attrs) -> base::Status {
    if (!found.empty()) return {};
    const std::wstring child = wide + L"\\" + std::wstring(name);
    const std::string childPath = path + "\\" + base::Narrow(name);
    if (isRealDir(attrs)) {
      auto inner = fileInUse(child, childPath);
      if (!inner) return base::Fail(inner.error());
      found = std::move(*inner);
      return {};
    }
    const UniqueHandle h(CreateFileW(child.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h && GetLastError() == ERROR_SHARING_VIOLATION) found = childPath;
    return {};
  });
  if (!st) return base::Fail(st.error());
  return found;
}

// What a refused move says in place of ErrInUse's own text.
constexpr std::string_view kInUse = "a program still uses a file in it";

}  // namespace

base::Status MoveDir(std::string_view from, std::string_view to) {
  auto wideFrom = LongPath(from);
  if (!wideFrom) return base::Fail(base::Errorf("move %s: %w", from, wideFrom.error()));
  auto wideTo = LongPath(to);
  if (!wideTo) return base::Fail(base::Errorf("move %s: %w", from, wideTo.error()));
  auto busy = fileInUse(*wideFrom, std::string(from));
  if (!busy) return base::Fail(base::Errorf("move %s: %w", from, busy.error()));
  if (!busy->empty()) {
    return base::Fail(base::Error(base::Sprintf("move %s: %s: %s", from, kInUse, *busy), ErrInUse));
  }
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), 0)) {
    const DWORD code = GetLastError();
    // What Windows answers when a file in the folder is open.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
      return base::Fail(
          base::Error(base::Sprintf("move %s: %s (%v)", from, kInUse, WinError("MoveFileExW", code)), ErrInUse));
    }
    return base::Fail(base::Errorf("move %s: %w", from, WinError("MoveFileExW", code)));
  }
  return {};
}

base::Status StatPath(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("stat %s: %w", path, wide.error()));
  if (GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) {
    return base::Fail(base::Errorf("stat %s: %w", path, LastWinError("GetFileAttributesW")));
  }
  return {};
}

std::optional<uint64_t> FileSize(std::string_view path) {
  auto wide = LongPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide || !GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsDir(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return false;
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

base::Result<std::vector<DirEntry>> ListDir(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
  std::vector<DirEntry> out;
  auto st = eachEntry(*wide, path, [&](std::wstring_view name, DWORD attrs) -> base::Status {
    out.push_back({base::Narrow(name), isRealDir(attrs)});
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

// No permission bits on Windows: a new folder takes the access rules its
// parent passes on.
base::Status MakeDirAll(std::string_view path, unsigned mode) {
  const std::string dir = base::CleanPath(path);
  auto wide = LongPath(dir);
  if (!wide) return base::Fail(base::Errorf("mkdir %s: %w", dir, wide.error()));
  // Optimistic: the parent usually exists, so one call is the common case.
  if (CreateDirectoryW(wide->c_str(), nullptr)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const std::string parent = base::DirName(dir);
    if (parent != dir) {
      if (auto s = MakeDirAll(parent, mode); !s) return s;
    }
    if (CreateDirectoryW(wide->c_str(), nullptr)) return {};
    err = GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    // A drive root answers ERROR_ACCESS_DENIED; whatever is there decides.
    const DWORD attrs = GetFileAttributesW(wide->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (err == ERROR_ALREADY_EXISTS) return base::Fail(base::Errorf("mkdir %s: a file is in the way", dir));
  }
  return base::Fail(base::Errorf("mkdir %s: %w", dir, WinError("CreateDirectoryW", err)));
}

base::Status RemoveAll(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("remove %s: %w", path, wide.error()));
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (gone(code)) return {};
    return base::Fail(base::Errorf("remove %s: %w", path, WinError("GetFileAttributesW", code)));
  }
  return removeTree(*wide, std::string(path), attrs);
}

}  // namespace sys
