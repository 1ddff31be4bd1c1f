/*
 * Opens C streams by path and turns errno values into errors, wrapping ErrNotExist for a missing
 * file or folder so that Is() finds it.
 */
#include "base/files.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/path.h"
#include "base/utf.h"

namespace base {

Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  if (errnum == ENOENT || errnum == ENOTDIR) return Errorf("%s %s: %w", op, path, ErrNotExist);
  return Errorf("%s %s: %s", op, path, std::strerror(errnum));
}

Result<UniqueFile> OpenFile(std::string_view path, const char* mode) {
  errno = 0;
#ifdef _WIN32
  auto wide = WidenZ(path);
  if (!wide) return Fail(Errorf("open %s: %w", path, wide.error()));
  std::FILE* f = _wfopen(wide->c_str(), Widen(mode).c_str());
#else
  // std::fopen reads its path up to the first NUL, so "a\0b" would open "a" instead of failing.
  if (path.find('\0') != std::string_view::npos) return Fail(Errorf("open %s: text contains a NUL character", path));
  std::FILE* f = std::fopen(std::string(path).c_str(), mode);
#endif
  if (f == nullptr) return Fail(ErrnoError("open", path, errno));
  return UniqueFile(f);
}

}  // namespace base
