/*
 * Does the file work of zip extraction with POSIX calls. Each path first passes through cPath,
 * then an open descriptor moves into a ReadFile or WriteFile, which owns it until Close,
 * destruction or a move. Reads carry their own offset while writes advance the descriptor's
 * position, and both loop until the full count is done. Failures come back as errors naming the
 * operation and the path, except in RemoveFile, which drops them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/path.h"
#include "dalamud/zip_io.h"

namespace dalamud::zipio {
namespace {

base::Result<std::string> cPath(std::string_view op, std::string_view path) {
  // A C string ends at its first NUL, so "a\0b" would otherwise act on "a", a different file.
  if (path.find('\0') != std::string_view::npos) {
    return base::Fail(base::Errorf("%s %s: text contains a NUL character", op, path));
  }
  return std::string(path);
}

}  // namespace

base::Result<ReadFile> ReadFile::Open(std::string_view path) {
  auto p = cPath("open", path);
  if (!p) return base::Fail(p.error());
  const int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrnoError("open", path, errno));
  ReadFile f;
  // The object takes the descriptor before the checks below, so their early returns close it
  // through the destructor.
  f.path_ = *p;
  f.handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::ErrnoError("stat", path, errno));
  // Opening a directory read-only succeeds on POSIX, so it has to be turned away here.
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("open %s: not a regular file", path));
  f.size_ = static_cast<uint64_t>(st.st_size);
  return f;
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Status ReadFile::ReadAt(uint64_t offset, void* buf, size_t n) const {
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    // pread may return less than asked: of 100 bytes wanted, 60 may come first, and the next round
    // asks for 40 at offset + 60. It leaves the file position alone.
    const ssize_t got = ::pread(static_cast<int>(handle_), out, n, static_cast<off_t>(offset));
    if (got < 0) {
      // A signal arrived before any data was read; nothing has advanced, so the same read is
      // repeated.
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError("read", path_, errno));
    }
    if (got == 0) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return {};
}

base::Result<WriteFile> WriteFile::Create(std::string_view path) {
  auto p = cPath("open", path);
  if (!p) return base::Fail(p.error());
  // O_TRUNC empties an existing file, and mode 0666 is narrowed by the process's umask for a new
  // one.
  const int fd = ::open(p->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::ErrnoError("open", path, errno));
  WriteFile f;
  f.path_ = *p;
  f.handle_ = fd;
  return f;
}

WriteFile::WriteFile(WriteFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Status WriteFile::Write(const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    // A short write is continued from the first unwritten byte.
    const ssize_t put = ::write(static_cast<int>(handle_), in, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError("write", path_, errno));
    }
    in += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

base::Status WriteFile::Close() {
  // The handle is given up before closing, so neither a second Close nor the destructor closes a
  // number that may since belong to another file. For the same reason an interrupted close is not
  // retried and counts as done.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return base::Fail(base::ErrnoError("close", path_, errno));
  return {};
}

base::Status MakeDirs(std::string_view folder) {
  auto p = cPath("mkdir", folder);
  if (!p) return base::Fail(p.error());
  // Optimistic: the parent usually exists, so one call is the common case.
  if (::mkdir(p->c_str(), 0755) == 0) return {};
  // errno is saved at once because later calls may overwrite it.
  int err = errno;
  // With only "a" present, "a/b/c" fails here, the recursion creates "a/b", and the second mkdir
  // succeeds.
  if (err == ENOENT) {
    const std::string parent = base::DirName(*p);
    // A path that is its own parent has nothing above it; recursing would not end.
    if (parent != *p) {
      if (auto s = MakeDirs(parent); !s) return s;
    }
    if (::mkdir(p->c_str(), 0755) == 0) return {};
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st;
    // stat follows links, so a link to a directory counts as one. This also accepts a folder
    // another thread created between the calls.
    if (::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Errorf("mkdir %s: a file is in the way", folder));
  }
  return base::Fail(base::ErrnoError("mkdir", folder, err));
}

base::Status RemoveTree(std::string_view path) {
  auto p = cPath("remove", path);
  if (!p) return base::Fail(p.error());
  std::error_code ec;
  // The error_code overload reports file system failures without throwing, and a missing path sets
  // no error.
  std::filesystem::remove_all(*p, ec);
  if (ec) return base::Fail(base::Errorf("remove %s: %s", path, ec.message()));
  return {};
}

void RemoveFile(std::string_view path) {
  if (auto p = cPath("remove", path)) ::unlink(p->c_str());
}

}  // namespace dalamud::zipio
