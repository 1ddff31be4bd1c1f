// Unpacking zip archives without letting any entry escape its destination.
#pragma once

#include <string_view>

#include "base/error.h"

namespace dalamud {

// Unpacks every entry of the archive under dest, in central-directory
// order as far as errors go: the error returned is that of the first
// failing entry.
base::Status extractZip(std::string_view archive, std::string_view dest);

// Called by extractZip after each piece it writes to a file, with the file's
// path, on the thread that writes it; null in the program. A test's child
// process stops here to be killed in the middle of an install.
extern void (*extractHook)(std::string_view target);

}  // namespace dalamud
