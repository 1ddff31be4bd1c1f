// Small file helpers over the C runtime (wide paths on Windows).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique.h"

namespace base {

using UniqueFile = UniquePtr<std::FILE, std::fclose>;

// fopen with a UTF-8 path; mode as for fopen ("rb", "wb", ...).
// Errors read "open <path>: <reason>"; a missing file or folder wraps ErrNotExist.
Result<UniqueFile> OpenFile(std::string_view path, const char* mode);
// Regular file, folder or anything else: true when something is there.
bool PathExists(std::string_view path);

// "<op> <path>: <reason for errno>", wrapping ErrNotExist for ENOENT/ENOTDIR.
Error ErrnoError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
