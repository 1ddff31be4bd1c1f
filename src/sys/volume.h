// What the volume holding a path can still take.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace sys {

// Bytes the current user may still write on the volume that holds path (an
// existing file or directory); quotas count where the system applies them.
base::Result<uint64_t> FreeDiskSpace(std::string_view path);

}  // namespace sys
