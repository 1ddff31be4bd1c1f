// Where an entry lands below the destination.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zip {

// The entry's path below the destination, "/"-separated and clean, or ""
// for an entry that names the destination itself. Names that Windows would
// read as a drive, a network share, a stream or a device are refused with
// an error wrapping ErrInsecurePath.
base::Result<std::string> TargetName(std::string_view name);

}  // namespace zip
