// Small file helpers over the C runtime (wide paths on Windows).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique.h"

namespace sys {

using UniqueFile = base::UniquePtr<std::FILE, std::fclose>;

// fopen with a UTF-8 path; mode as for fopen ("rb", "wb", ...).
// Errors read "open <path>: <reason>"; a missing file or folder wraps ErrNotExist.
base::Result<UniqueFile> OpenFile(std::string_view path, const char* mode);
// Cuts an open file to nothing; false when the system refuses.
bool TruncateToZero(std::FILE* f);

// "<op> <path>: <reason for errno>", wrapping ErrNotExist for ENOENT/ENOTDIR.
base::Error ErrnoError(std::string_view op, std::string_view path, int errnum);

}  // namespace sys
