// Windows paths in their extended-length form ("\\?\C:\..."), so that a
// deep tree under a long user profile never meets MAX_PATH.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sys {

// The full path of path (relative ones against the working directory),
// normalised by the system, with the "\\?\" or "\\?\UNC\" prefix.
base::Result<std::wstring> LongPath(std::string_view path);

}  // namespace sys
