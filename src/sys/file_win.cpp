#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "sys/file.h"
#include "sys/long_path_win.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace sys {
namespace {

HANDLE handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The most one ReadFile/WriteFile call is asked to move.
constexpr size_t kMaxIo = 1u << 30;

// Reads at an offset without an OVERLAPPED: ReadFile with one hands the
// structure on as a completion context, and Wine then makes a server round
// trip after every read to post a completion that nobody waits for.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext,
                                     PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011L);

// Tries the number of names a clash among random ones could plausibly need.
constexpr int kTempAttempts = 100;

base::Result<File> createFile(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
  HANDLE h = CreateFileW(wide->c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("open %s: %w", path, LastWinError("CreateFileW")));
  return File(reinterpret_cast<intptr_t>(h), std::string(path));
}

base::Result<std::string> tempDirectory() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return base::Fail(LastWinError("GetTempPathW"));
    if (n < buf.size()) return base::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(n + 1);
  }
}

base::Result<std::string> randomText() {
  unsigned char bytes[8];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return base::Fail("BCryptGenRandom failed");
  }
  return base::HexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

void FileHandleTraits::Close(intptr_t h) { HandleTraits::Close(handle(h)); }

base::Result<File> File::Open(std::string_view path, Reads reads) {
  return createFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (reads == Reads::InOrder ? FILE_FLAG_SEQUENTIAL_SCAN : 0));
}

base::Result<File> File::Create(std::string_view path, unsigned /*mode: no permission bits on Windows*/) {
  // A new file first: Wine truncates what CREATE_ALWAYS opens even when it
  // has just made it, and on ext4 a file truncated to nothing is written out
  // when it is closed, so unpacking a tree would flush every file. Only a
  // file that is there already is opened again to be replaced.
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(reinterpret_cast<intptr_t>(h), std::string(path));
  if (const DWORD code = GetLastError(); code != ERROR_FILE_EXISTS) {
    return base::Fail(base::Errorf("open %s: %w", path, WinError("CreateFileW", code)));
  }
  return createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

base::Result<File> File::CreatePrivate(std::string_view path) {
  // The user's own folders already keep other users out; no share mode
  // while it is written.
  return createFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

base::Result<size_t> File::Read(std::span<char> buffer) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min(buffer.size(), kMaxIo));
  if (!ReadFile(handle(handle_.get()), buffer.data(), want, &n, nullptr)) {
    return base::Fail(base::Errorf("read %s: %w", path_, LastWinError("ReadFile")));
  }
  return static_cast<size_t>(n);
}

base::Status File::ReadAt(uint64_t offset, std::span<char> buffer) const {
  while (!buffer.empty()) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    const ULONG want = static_cast<ULONG>(std::min(buffer.size(), kMaxIo));
    const NTSTATUS status =
        NtReadFile(handle(handle_.get()), nullptr, nullptr, nullptr, &io, buffer.data(), want, &at, nullptr);
    if (status == kStatusEndOfFile) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
    if (!NT_SUCCESS(status)) {
      return base::Fail(base::Errorf("read %s: %w", path_, WinError("NtReadFile", RtlNtStatusToDosError(status))));
    }
    const size_t got = io.Information;
    if (got == 0) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
    offset += got;
    buffer = buffer.subspan(got);
  }
  return {};
}

base::Result<uint64_t> File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle(handle_.get()), &size)) {
    return base::Fail(base::Errorf("stat %s: %w", path_, LastWinError("GetFileSizeEx")));
  }
  return static_cast<uint64_t>(size.QuadPart);
}

base::Status File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxIo));
    if (!WriteFile(handle(handle_.get()), bytes.data(), want, &n, nullptr)) {
      return base::Fail(base::Errorf("write %s: %w", path_, LastWinError("WriteFile")));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

base::Status File::Sync() {
  if (!FlushFileBuffers(handle(handle_.get()))) {
    return base::Fail(base::Errorf("write %s: %w", path_, LastWinError("FlushFileBuffers")));
  }
  return {};
}

base::Status File::Close() {
  if (!handle_) return {};
  // Closed here rather than by the owner, for the system's answer.
  if (!CloseHandle(handle(handle_.release()))) {
    return base::Fail(base::Errorf("close %s: %w", path_, LastWinError("CloseHandle")));
  }
  return {};
}

base::Result<std::string> TempDirectory() { return tempDirectory(); }

base::Result<TempFile> CreateTempFile(std::string_view prefix, std::string_view suffix) {
  auto dir = tempDirectory();
  if (!dir) return base::Fail(base::Errorf("create temporary file: %w", dir.error()));
  for (int attempt = 0;; ++attempt) {
    auto random = randomText();
    if (!random) return base::Fail(base::Errorf("create temporary file: %w", random.error()));
    const std::string path = base::JoinPath({*dir, std::string(prefix) + *random + std::string(suffix)});
    auto wide = LongPath(path);
    if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
    // CREATE_NEW: a name that exists is never opened, let alone truncated.
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{File(reinterpret_cast<intptr_t>(h), path), path};
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt + 1 >= kTempAttempts) {
      return base::Fail(base::Errorf("open %s: %w", path, WinError("CreateFileW", code)));
    }
  }
}

base::Status RemoveFile(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("remove %s: %w", path, wide.error()));
  if (!DeleteFileW(wide->c_str())) return base::Fail(base::Errorf("remove %s: %w", path, LastWinError("DeleteFileW")));
  return {};
}

base::Status RenameReplacing(std::string_view from, std::string_view to) {
  auto wideFrom = LongPath(from);
  if (!wideFrom) return base::Fail(base::Errorf("rename %s %s: %w", from, to, wideFrom.error()));
  auto wideTo = LongPath(to);
  if (!wideTo) return base::Fail(base::Errorf("rename %s %s: %w", from, to, wideTo.error()));
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(base::Errorf("rename %s %s: %w", from, to, LastWinError("MoveFileExW")));
  }
  return {};
}

}  // namespace sys
