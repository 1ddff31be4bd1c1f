/*
 * Does the file work of zip extraction with Win32 calls. Paths are turned into long form by
 * longPath before they reach the system, while error texts keep the caller's spelling. An open
 * handle moves into a ReadFile or WriteFile, stored as an integer, and is owned there until Close,
 * destruction or a move. Transfers are cut into pieces that fit a DWORD and loop until complete.
 * RemoveTree converts its path once and then recurses on long paths in removeTreeWide.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/path.h"
#include "base/utf.h"
#include "dalamud/zip_io.h"
#include "sys/win_error.h"

namespace dalamud::zipio {
namespace {

// The "\\?\" form of a path: no MAX_PATH limit and no further parsing by
// Win32, so it must be absolute and clean, which GetFullPathNameW makes it.
base::Result<std::wstring> longPath(std::string_view op, std::string_view path) {
  auto wide = base::WidenZ(path);
  if (!wide) return base::Fail(base::Errorf("%s %s: %w", op, path, wide.error()));
  // Win32 does not translate forward slashes after the "\\?\" prefix, and the prefix tests below
  // look for backslashes.
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  // A path already in long form is passed through, so it is not prefixed twice.
  if (wide->starts_with(L"\\\\?\\")) return *wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return base::Fail(base::Errorf("%s %s: %w", op, path, sys::LastWinError("GetFullPathNameW")));
    // On success n is the length without the terminating NUL; when the buffer is too small it is
    // the size needed with it. A 300-character result first returns 301, the buffer grows to 301,
    // and the second call returns 300, which fits.
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\.\\")) return full;  // a device: leave it as Win32 names it
  // A network path swaps its two leading backslashes for the UNC prefix: "\\server\share\a"
  // becomes "\\?\UNC\server\share\a", while "C:\a" just becomes "\\?\C:\a". The device test has to
  // come first because "\\.\" also starts with two backslashes.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

base::Result<ReadFile> ReadFile::Open(std::string_view path) {
  auto wide = longPath("open", path);
  if (!wide) return base::Fail(wide.error());
  // Other handles may read, rename or delete the archive while it is open, but the share mode
  // admits no writer, so the size taken below stays valid for this handle's lifetime.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("open %s: %w", path, sys::LastWinError("CreateFileW")));
  ReadFile f;
  f.path_ = std::string(path);
  // From here the object owns the handle, so a failing size query still closes it on return.
  f.handle_ = reinterpret_cast<intptr_t>(h);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return base::Fail(base::Errorf("stat %s: %w", path, sys::LastWinError("GetFileSizeEx")));
  f.size_ = static_cast<uint64_t>(size.QuadPart);
  return f;
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)), size_(other.size_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far before it is replaced; the self-assignment test above keeps
    // this from closing the one about to be taken.
    if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    size_ = other.size_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
}

base::Status ReadFile::ReadAt(uint64_t offset, void* buf, size_t n) const {
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    OVERLAPPED at{};
    // The 64-bit offset travels in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // Since each call names its offset, the handle's own file position does not matter.
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile takes a 32-bit count, so a larger size_t would be cut off. At 1 GiB a piece, a 3
    // GiB read needs at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(asHandle(handle_), out, chunk, &got, &at)) {
      // With an explicit offset, reading at or past the end fails with this code instead of
      // returning zero bytes; both outcomes get the same error text.
      if (GetLastError() == ERROR_HANDLE_EOF) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
      return base::Fail(base::Errorf("read %s: %w", path_, sys::LastWinError("ReadFile")));
    }
    if (got == 0) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
    out += got;
    offset += got;
    n -= got;
  }
  return {};
}

base::Result<WriteFile> WriteFile::Create(std::string_view path) {
  auto wide = longPath("open", path);
  if (!wide) return base::Fail(wide.error());
  // CREATE_ALWAYS empties an existing file. The share mode keeps out a second writer and any
  // deletion while the handle is open.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("open %s: %w", path, sys::LastWinError("CreateFileW")));
  WriteFile f;
  f.path_ = std::string(path);
  f.handle_ = reinterpret_cast<intptr_t>(h);
  return f;
}

WriteFile::WriteFile(WriteFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
}

base::Status WriteFile::Write(const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    // The count is limited to 1 GiB for the same 32-bit reason as in ReadAt; here the handle's
    // position advances by itself.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(asHandle(handle_), in, chunk, &put, nullptr)) {
      return base::Fail(base::Errorf("write %s: %w", path_, sys::LastWinError("WriteFile")));
    }
    in += put;
    n -= put;
  }
  return {};
}

base::Status WriteFile::Close() {
  // Giving up the handle first makes a repeated Close succeed without effect and leaves the
  // destructor nothing to close, even when CloseHandle fails.
  const intptr_t h = std::exchange(handle_, kNoHandle);
  if (h != kNoHandle && !CloseHandle(asHandle(h))) {
    return base::Fail(base::Errorf("close %s: %w", path_, sys::LastWinError("CloseHandle")));
  }
  return {};
}

base::Status MakeDirs(std::string_view folder) {
  auto wide = longPath("mkdir", folder);
  if (!wide) return base::Fail(wide.error());
  // Optimistic: the parent usually exists, so one call is the common case.
  if (CreateDirectoryW(wide->c_str(), nullptr)) return {};
  // Saved at once, since the calls that follow may replace the thread's last error.
  DWORD err = GetLastError();
  // This code means a parent is missing. For "C:/a/b/c" with only "C:/a" present, the recursion
  // creates "C:/a/b" and the second attempt below then succeeds.
  if (err == ERROR_PATH_NOT_FOUND) {
    const std::string parent = base::DirName(folder);
    // A parent equal to the folder, as given or cleaned, leaves nothing further up to create, and
    // recursing on it would not end.
    if (parent != folder && parent != base::CleanPath(folder)) {
      if (auto s = MakeDirs(parent); !s) return s;
    }
    if (CreateDirectoryW(wide->c_str(), nullptr)) return {};
    err = GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    // A drive root answers ERROR_ACCESS_DENIED; whatever is there decides.
    const DWORD attrs = GetFileAttributesW(wide->c_str());
    // An existing directory counts as success whoever made it, including another thread between
    // the two attempts.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (err == ERROR_ALREADY_EXISTS) return base::Fail(base::Errorf("mkdir %s: a file is in the way", folder));
  }
  return base::Fail(base::Errorf("mkdir %s: %w", folder, sys::WinError("CreateDirectoryW", err)));
}

namespace {

// path is in long form; shown is the caller's form, for error texts.
base::Status removeTreeWide(const std::wstring& path, std::string_view shown) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    // Something already gone is what the caller wanted, also when it vanishes between being listed
    // and being visited.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return base::Fail(base::Errorf("remove %s: %w", shown, sys::WinError("GetFileAttributesW", err)));
  }
  // Windows refuses to delete read-only entries, so the attribute goes first. The result is not
  // checked because the deletion below reports a failure anyway.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return base::Fail(base::Errorf("remove %s: %w", shown, sys::LastWinError("DeleteFileW")));
    }
    return {};
  }
  // A junction or directory link goes as itself; what it points at stays.
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The basic info level skips short 8.3 names, which are not used here.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      return base::Fail(base::Errorf("remove %s: %w", shown, sys::LastWinError("FindFirstFileExW")));
    }
    base::Status result;
    do {
      const std::wstring_view name(found.cFileName);
      // These two entries name the folder itself and its parent; following them would recurse
      // without end or climb out of the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + std::wstring(name);
      const std::string childShown = base::JoinPath({shown, base::Narrow(name)});
      // A failed child does not stop the loop: its siblings are still removed, and the first error
      // is the one kept.
      if (auto s = removeTreeWide(child, childShown); !s && result) result = s;
    } while (FindNextFileW(h, &found));
    // The search handle must be closed before RemoveDirectoryW, as an open one keeps the folder in
    // use.
    FindClose(h);
    // Returning here reports the child's cause; removing the folder now would just fail as not
    // empty and hide it.
    if (!result) return result;
  }
  if (!RemoveDirectoryW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return base::Fail(base::Errorf("remove %s: %w", shown, sys::LastWinError("RemoveDirectoryW")));
  }
  return {};
}

}  // namespace

base::Status RemoveTree(std::string_view path) {
  auto wide = longPath("remove", path);
  if (!wide) return base::Fail(wide.error());
  return removeTreeWide(*wide, path);
}

void RemoveFile(std::string_view path) {
  // A path that cannot be converted is skipped, and the result of DeleteFileW is dropped. Unlike
  // removeTreeWide, this does not clear a read-only attribute, so such a file stays.
  if (auto wide = longPath("remove", path)) DeleteFileW(wide->c_str());
}

}  // namespace dalamud::zipio
