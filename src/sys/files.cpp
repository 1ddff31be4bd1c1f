/*
 * Opens stdio files from UTF-8 paths and turns errno values into errors in which callers can
 * recognise a missing path.
 */
#include "sys/files.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/utf.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sys {

base::Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  // ENOTDIR counts as missing too: it is what "a.txt/b" gives when a.txt is a plain file.
  if (errnum == ENOENT || errnum == ENOTDIR) return base::Errorf("%s %s: %w", op, path, base::ErrNotExist);
  return base::Errorf("%s %s: %s", op, path, std::strerror(errnum));
}

base::Result<UniqueFile> OpenFile(std::string_view path, const char* mode) {
  // Cleared so that an older failure's number cannot end up in this error.
  errno = 0;
#ifdef _WIN32
  auto wide = base::WidenZ(path);
  if (!wide) return base::Fail(base::Errorf("open %s: %w", path, wide.error()));
  std::FILE* f = _wfopen(wide->c_str(), base::Widen(mode).c_str());
#else
  if (path.find('\0') != std::string_view::npos) return base::Fail(base::Errorf("open %s: text contains a NUL character", path));
  std::FILE* f = std::fopen(std::string(path).c_str(), mode);
#endif
  if (f == nullptr) return base::Fail(ErrnoError("open", path, errno));
  return UniqueFile(f);
}


bool TruncateToZero(std::FILE* f) {
#ifdef _WIN32
  // This resizes the descriptor beneath the stream; the stream's position and unflushed buffer
  // stay as they were.
  return _chsize_s(_fileno(f), 0) == 0;
#else
  return ::ftruncate(fileno(f), 0) == 0;
#endif
}

}  // namespace sys
