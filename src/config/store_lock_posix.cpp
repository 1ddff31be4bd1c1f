#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "config/internal/store_lock.h"
#include "sys/stdio_file.h"

namespace config {

void StoreLock::Traits::Close(intptr_t h) { ::close(static_cast<int>(h)); }

base::Result<StoreLock> StoreLock::Acquire(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::Errorf("lock %s: %w", path, sys::ErrnoError("open", path, errno)));
  StoreLock lock(fd);
  // A lock of the open file, not of the process (as F_SETLK's): two opens
  // in one process exclude each other too, and closing another descriptor
  // of the file never drops it.
  struct flock firstByte {};
  firstByte.l_type = F_WRLCK;
  firstByte.l_whence = SEEK_SET;
  firstByte.l_len = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStoreLockWaitMs);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &firstByte) == 0) return lock;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return base::Fail(base::Errorf("lock %s: %w", path, sys::ErrnoError("fcntl", path, errno)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(base::Errorf("lock %s: held by another process for %d s", path, kStoreLockWaitMs / 1000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStoreLockRetryMs));
  }
}

}  // namespace config
