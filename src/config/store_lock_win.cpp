#include <windows.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/utf.h"
#include "config/internal/store_lock.h"
#include "sys/win_error.h"

namespace config {
namespace {

// The byte the lock covers; the file itself stays empty.
OVERLAPPED firstByte() { return OVERLAPPED{}; }

}  // namespace

void StoreLock::Traits::Close(intptr_t h) {
  const HANDLE file = reinterpret_cast<HANDLE>(h);
  // Closing alone frees the lock only once the system gets round to it.
  // A handle that never got the lock fails to unlock, harmlessly.
  OVERLAPPED at = firstByte();
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
}

base::Result<StoreLock> StoreLock::Acquire(std::string_view path) {
  auto wide = base::WidenZ(path);
  if (!wide) return base::Fail(base::Errorf("lock %s: %w", path, wide.error()));
  // Shared opening: a scanner that opens the file for a moment never stops
  // a launcher; the lock is what excludes.
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("lock %s: %w", path, sys::LastWinError("CreateFileW")));
  StoreLock lock(reinterpret_cast<intptr_t>(file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStoreLockWaitMs);
  for (;;) {
    OVERLAPPED at = firstByte();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock;
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION) {
      return base::Fail(base::Errorf("lock %s: %w", path, sys::WinError("LockFileEx", code)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(base::Errorf("lock %s: held by another process for %d s", path, kStoreLockWaitMs / 1000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStoreLockRetryMs));
  }
}

}  // namespace config
