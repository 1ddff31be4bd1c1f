/*
 * Implements File and the single-file operations on POSIX descriptors. openFile is the way in for
 * Open, Create and CreatePrivate, while CreateTempFile wraps the descriptor it gets from
 * mkostemps; either way the File owns the descriptor and keeps the path for its error texts. Reads
 * and writes repeat after EINTR, and ReadAt and Write also carry on after a partial transfer. Read
 * is the exception that may return less than asked.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sys/files.h"
#include "base/format.h"
#include "base/path.h"
#include "sys/file.h"
#include "sys/posix_path.h"
#include "sys/unique_posix.h"

namespace sys {
namespace {

int fd(intptr_t h) { return static_cast<int>(h); }

base::Result<File> openFile(std::string_view path, int flags, mode_t mode) {
  auto p = CPath("open", path);
  if (!p) return base::Fail(p.error());
  // O_CLOEXEC keeps the descriptor from programs this process starts. mode matters only when the
  // flags include O_CREAT.
  const int f = ::open(p->c_str(), flags | O_CLOEXEC, mode);
  if (f < 0) return base::Fail(sys::ErrnoError("open", path, errno));
  return File(f, std::move(*p));
}

}  // namespace

void FileHandleTraits::Close(intptr_t h) { FdTraits::Close(fd(h)); }

base::Result<File> File::Open(std::string_view path, Reads reads) {
  auto file = openFile(path, O_RDONLY, 0);
  // A length of 0 means up to the end of the file. The result is ignored because this is only a
  // hint and reading works without it.
  if (file && reads == Reads::InOrder) ::posix_fadvise(fd(file->handle_.get()), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

base::Result<File> File::Create(std::string_view path, unsigned mode) {
  // O_TRUNC empties an existing file at once, so its old content is lost even if a later write
  // fails.
  return openFile(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode));
}

base::Result<File> File::CreatePrivate(std::string_view path) {
  auto file = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The mode of open applies only to a new file: one left behind with
  // looser permissions is narrowed before anything is written to it.
  if (file && ::fchmod(fd(file->handle_.get()), 0600) != 0) return base::Fail(sys::ErrnoError("chmod", path, errno));
  return file;
}

base::Result<size_t> File::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd(handle_.get()), buffer.data(), buffer.size());
    // 0 means the end of the file, or an empty buffer; a short count is no error, so callers loop.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Fail(sys::ErrnoError("read", path_, errno));
  }
}

base::Status File::ReadAt(uint64_t offset, std::span<char> buffer) const {
  while (!buffer.empty()) {
    // pread leaves the file position alone, so ReadAt does not disturb Read.
    const ssize_t got = ::pread(fd(handle_.get()), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sys::ErrnoError("read", path_, errno));
    }
    // Asking for 4 bytes at offset 8 of a 10-byte file gets 2, then 0 at offset 10, and fails
    // here. The 2 bytes already stand in the caller's buffer.
    if (got == 0) return base::Fail(base::Errorf("read %s: unexpected end of file", path_));
    offset += static_cast<uint64_t>(got);
    buffer = buffer.subspan(static_cast<size_t>(got));
  }
  return {};
}

base::Result<uint64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd(handle_.get()), &st) != 0) return base::Fail(sys::ErrnoError("stat", path_, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("open %s: not a regular file", path_));
  return static_cast<uint64_t>(st.st_size);
}

base::Status File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd(handle_.get()), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sys::ErrnoError("write", path_, errno));
    }
    // write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status File::Sync() {
  if (::fsync(fd(handle_.get())) != 0) return base::Fail(sys::ErrnoError("write", path_, errno));
  return {};
}

base::Status File::Close() {
  // Closing an empty or already closed File succeeds, so a second Close does no harm.
  if (!handle_) return {};
  // Closed here rather than by the owner, for close()'s answer (a write the
  // disk refused can show only now); the descriptor is gone either way.
  if (::close(fd(handle_.release())) != 0) return base::Fail(sys::ErrnoError("close", path_, errno));
  return {};
}

base::Result<std::string> TempDirectory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // temp_directory_path fails when the directory it finds does not exist or is not a directory.
  if (ec) dir = "/tmp";
  return base::PathText(dir);
}

base::Result<TempFile> CreateTempFile(std::string_view prefix, std::string_view suffix) {
  auto dir = TempDirectory();
  if (!dir) return base::Fail(dir.error());
  // The X run must stand directly before the suffix, whose length tells mkostemps how many
  // characters to skip: 4 for ".zip".
  std::string pattern = base::JoinPath({*dir, std::string(prefix) + "XXXXXXXXXX" + std::string(suffix)});
  // mkostemps opens with O_CREAT|O_EXCL (mode 0600) and retries on a clash.
  const int f = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (f < 0) return base::Fail(sys::ErrnoError("create temporary file", pattern, errno));
  // mkostemps wrote the chosen name into pattern, so this is the real path. Closing the File does
  // not delete it; that takes RemoveFile.
  return TempFile{File(f, pattern), pattern};
}

base::Status RemoveFile(std::string_view path) {
  auto p = CPath("remove", path);
  if (!p) return base::Fail(p.error());
  // unlink refuses a directory, removes a symbolic link and not its target, and fails on a missing
  // file, unlike RemoveAll.
  if (::unlink(p->c_str()) != 0) return base::Fail(sys::ErrnoError("remove", path, errno));
  return {};
}

base::Status RenameReplacing(std::string_view from, std::string_view to) {
  // c_str() would end at the NUL, so a name like "a\0b" would rename "a" instead.
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    return base::Fail(base::Errorf("rename %s %s: text contains a NUL character", from, to));
  }
  // The replacement is atomic within one file system; across two, rename fails and leaves both
  // paths as they were.
  if (std::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    return base::Fail(sys::ErrnoError("rename " + std::string(from), to, errno));
  }
  return {};
}

}  // namespace sys
