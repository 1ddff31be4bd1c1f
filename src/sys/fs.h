// File-system operations whose Windows and POSIX forms differ.
#pragma once

#include <string_view>

#include "base/error.h"

namespace sys {

// Creates folder and every missing parent (0700 where permissions exist).
base::Status MakeDirs(std::string_view folder);
// Creates or truncates path and writes data (0600 where permissions exist).
base::Status WritePrivateFile(std::string_view path, std::string_view data);
// Renames from onto to, replacing to atomically.
base::Status RenameReplacing(std::string_view from, std::string_view to);

}  // namespace sys
