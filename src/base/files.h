// Small file helpers over the C runtime (wide paths on Windows).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with a UTF-8 path; mode as for fopen ("rb", "wb", ...).
// Errors read "open <path>: <reason>"; a missing file or folder wraps ErrNotExist.
Result<UniqueFile> OpenFile(std::string_view path, const char* mode);
Result<std::string> ReadWholeFile(std::string_view path);
// Regular file, folder or anything else: true when something is there.
bool PathExists(std::string_view path);

// "<op> <path>: <reason for errno>", wrapping ErrNotExist for ENOENT/ENOTDIR.
Error ErrnoError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
