// Where an entry lands below the destination, and which entries land on
// the same file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zip {

// The entry's path below the destination, "/"-separated and clean, or ""
// for an entry that names the destination itself. Names that Windows would
// read as a drive, a network share, a stream or a device, or would change
// by trimming, are refused with an error wrapping ErrInsecurePath.
base::Result<std::string> TargetName(std::string_view name);

// A key equal for any two targets that may be one file on Windows, whose
// names compare without regard to case: ASCII letters folded, and every
// character that has or may be a case partner outside ASCII (all non-ASCII
// ones, and i, k and s) made one and the same. Targets that differ only
// that way share a key even where they are two files: that costs only
// parallelism.
std::string SameFileKey(std::string_view target);

}  // namespace zip
