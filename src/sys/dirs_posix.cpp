/*
 * Looks up, lists, makes, moves and removes folders through POSIX calls. Paths go through CPath
 * first; its refusal is returned as the error or, in FileSize and IsDir, folded into the plain
 * negative answer. A failed system call is turned into an error from errno, which must be read
 * before another call can change it. Nothing is kept between calls.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "sys/stdio_file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/unique.h"
#include "sys/dirs.h"
#include "sys/posix_path.h"

namespace sys {

base::Status StatPath(std::string_view path) {
  auto p = CPath("stat", path);
  if (!p) return base::Fail(p.error());
  struct stat st;
  if (::stat(p->c_str(), &st) != 0) return base::Fail(sys::ErrnoError("stat", path, errno));
  return {};
}

std::optional<uint64_t> FileSize(std::string_view path) {
  auto p = CPath("stat", path);
  struct stat st;
  if (!p || ::stat(p->c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// stat follows symbolic links, so a link to a folder counts as a folder here, while ListDir
// reports the same link with isDir false.
bool IsDir(std::string_view path) {
  auto p = CPath("stat", path);
  struct stat st;
  return p && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Result<std::vector<DirEntry>> ListDir(std::string_view path) {
  auto dir = CPath("open", path);
  if (!dir) return base::Fail(dir.error());
  const base::UniquePtr<DIR, closedir> d(::opendir(dir->c_str()));
  if (!d) return base::Fail(sys::ErrnoError("open", path, errno));
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(sys::ErrnoError("read", path, errno));
      return out;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not fill in the type. lstat does not follow links, which agrees with
    // d_type, where a link is DT_LNK and not DT_DIR.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat(base::JoinPath({*dir, name}).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir});
  }
}

base::Status MakeDirAll(std::string_view path, unsigned mode) {
  auto dir = CPath("mkdir", base::CleanPath(path));
  if (!dir) return base::Fail(dir.error());
  // Optimistic: the parent usually exists, so one call is the common case.
  if (::mkdir(dir->c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int err = errno;
  // ENOTDIR: a file stands where a parent should be; the parent's own
  // attempt names it.
  if (err == ENOENT || err == ENOTDIR) {
    const std::string parent = base::DirName(*dir);
    // A path that is its own parent ends the recursion. With only a present, a/b/c fails with
    // ENOENT, the inner call makes a/b, and the second mkdir makes c.
    if (parent != *dir) {
      if (auto s = MakeDirAll(parent, mode); !s) return s;
    }
    if (::mkdir(dir->c_str(), static_cast<mode_t>(mode)) == 0) return {};
    err = errno;
  }
  // Also reached when another process makes the folder between the two attempts, which counts as
  // success.
  if (err == EEXIST) {
    struct stat st;
    if (::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Errorf("mkdir %s: a file is in the way", *dir));
  }
  return base::Fail(sys::ErrnoError("mkdir", *dir, err));
}

// Nothing open stops a rename or a removal here.
base::Status MoveDir(std::string_view from, std::string_view to) {
  auto f = CPath("move", from);
  if (!f) return base::Fail(f.error());
  auto t = CPath("move", to);
  if (!t) return base::Fail(t.error());
  // rename replaces an empty folder at the target but fails on a filled one or across file
  // systems; nothing is copied instead.
  if (::rename(f->c_str(), t->c_str()) != 0) return base::Fail(ErrnoError("move", from, errno));
  return {};
}

base::Status RemoveAll(std::string_view path) {
  auto p = CPath("remove", path);
  if (!p) return base::Fail(p.error());
  std::error_code ec;
  // remove_all removes symbolic links themselves and never follows them.
  std::filesystem::remove_all(*p, ec);
  // A path that does not exist leaves ec clear, so removing it again succeeds.
  if (ec) return base::Fail(sys::ErrnoError("remove", path, ec.value()));
  return {};
}

}  // namespace sys
