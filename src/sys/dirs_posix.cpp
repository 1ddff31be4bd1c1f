#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/path.h"
#include "sys/dirs.h"

namespace sys {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

base::Status StatPath(std::string_view path) {
  struct stat st;
  if (path.find('\0') != std::string_view::npos) return base::Fail(base::ErrnoError("stat", path, EINVAL));
  if (::stat(std::string(path).c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat", path, errno));
  return {};
}

std::optional<uint64_t> FileSize(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsDir(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Result<std::vector<DirEntry>> ListDir(std::string_view path) {
  const std::string dir(path);
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return base::Fail(base::ErrnoError("open", path, errno));
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(base::ErrnoError("read", path, errno));
      return out;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat(base::JoinPath({dir, name}).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir});
  }
}

base::Status MakeDirAll(std::string_view path) {
  const std::string dir = base::CleanPath(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::ErrnoError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = base::DirName(dir);
  if (parent != dir) {
    if (auto s = MakeDirAll(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(base::ErrnoError("mkdir", dir, errno));
  return {};
}

base::Status RemoveAll(std::string_view path) {
  std::error_code ec;
  // remove_all removes symbolic links themselves and never follows them.
  std::filesystem::remove_all(base::FsPath(path), ec);
  if (ec) return base::Fail(base::ErrnoError("remove", path, ec.value()));
  return {};
}

}  // namespace sys
