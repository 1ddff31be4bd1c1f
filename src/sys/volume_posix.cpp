#include <sys/statvfs.h>

#include <cerrno>

#include "sys/files.h"
#include "sys/posix_path.h"
#include "sys/volume.h"

namespace sys {

base::Result<uint64_t> FreeDiskSpace(std::string_view path) {
  auto p = CPath("statvfs", path);
  if (!p) return base::Fail(p.error());
  struct statvfs vfs;
  if (::statvfs(p->c_str(), &vfs) != 0) return base::Fail(ErrnoError("statvfs", path, errno));
  // f_bavail: the blocks left to unprivileged users, as for our writes.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace sys
