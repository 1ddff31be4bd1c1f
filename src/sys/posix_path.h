// POSIX calls take NUL-terminated paths: a NUL inside one would quietly
// name another file, so such a path is refused with the text Windows gives.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace sys {

inline base::Result<std::string> CPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return base::Fail(base::Errorf("%s %s: text contains a NUL character", op, path));
  }
  return std::string(path);
}

}  // namespace sys
