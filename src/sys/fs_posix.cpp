#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/path.h"
#include "sys/fs.h"

namespace sys {

base::Status MakeDirs(std::string_view folder) {
  const std::string dir = base::CleanPath(folder);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::ErrnoError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = base::DirName(dir);
  if (parent != dir) {
    if (auto s = MakeDirs(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(base::ErrnoError("mkdir", dir, errno));
  return {};
}

base::Status WritePrivateFile(std::string_view path, std::string_view data) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("open", path, errno));
  // Closed on every way out; the first failure is the one reported.
  auto finish = [&](const char* op, int err) -> base::Status {
    const bool closed = ::close(fd) == 0;
    if (err != 0) return base::Fail(base::ErrnoError(op, path, err));
    if (!closed) return base::Fail(base::ErrnoError("write", path, errno));
    return {};
  };
  // The mode of open applies only to a new file: one left behind with
  // looser permissions is narrowed before anything is written to it.
  if (::fchmod(fd, 0600) != 0) return finish("chmod", errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return finish("write", errno);
  return finish("write", 0);
}

base::Status RenameReplacing(std::string_view from, std::string_view to) {
  if (std::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    return base::Fail(base::ErrnoError("rename " + std::string(from), to, errno));
  }
  return {};
}

}  // namespace sys
