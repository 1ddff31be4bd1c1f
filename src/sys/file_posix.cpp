#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/path.h"
#include "sys/file.h"

namespace sys {
namespace {

int fd(intptr_t h) { return static_cast<int>(h); }

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(fd(handle_));
    handle_ = other.release();
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::close(fd(handle_));
}

base::Result<File> File::Open(std::string_view path) {
  if (hasNul(path)) return base::Fail(base::ErrnoError("open", path, EINVAL));
  const int f = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return base::Fail(base::ErrnoError("open", path, errno));
  ::posix_fadvise(f, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(f, std::string(path));
}

base::Result<File> File::Create(std::string_view path) {
  if (hasNul(path)) return base::Fail(base::ErrnoError("open", path, EINVAL));
  const int f = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) return base::Fail(base::ErrnoError("open", path, errno));
  return File(f, std::string(path));
}

base::Result<size_t> File::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Fail(base::ErrnoError("read", path_, errno));
  }
}

base::Status File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status File::Close() {
  if (handle_ == kNone) return {};
  // close() releases the descriptor even when it reports an error.
  if (::close(fd(release())) != 0) return base::Fail(base::ErrnoError("close", path_, errno));
  return {};
}

base::Result<TempFile> CreateTempFile(std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = base::JoinPath({base::PathText(dir), std::string(prefix) + "XXXXXXXXXX" + std::string(suffix)});
  // mkostemps opens with O_CREAT|O_EXCL (mode 0600) and retries on a clash.
  const int f = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (f < 0) return base::Fail(base::ErrnoError("create temporary file", pattern, errno));
  return TempFile{File(f, pattern), pattern};
}

base::Status WriteFileAll(std::string_view path, std::string_view data) {
  if (hasNul(path)) return base::Fail(base::ErrnoError("open", path, EINVAL));
  const int f = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f < 0) return base::Fail(base::ErrnoError("open", path, errno));
  File file(f, std::string(path));
  if (auto st = file.Write(data); !st) return st;
  return file.Close();
}

base::Status RemoveFile(std::string_view path) {
  if (hasNul(path)) return base::Fail(base::ErrnoError("remove", path, EINVAL));
  if (::unlink(std::string(path).c_str()) != 0) return base::Fail(base::ErrnoError("remove", path, errno));
  return {};
}

}  // namespace sys
