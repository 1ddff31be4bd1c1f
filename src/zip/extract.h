// Unpacking a zip archive into a folder without letting any entry escape it.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zip {

// Unpacks every entry of the archive under dest, in central-directory
// order as far as errors go: the error returned is that of the first
// failing entry, and the entries before it are in place. Entries are
// written in parallel. An archive whose central directory is unsound (see
// Reader) is refused before anything is written.
base::Status Extract(std::string_view archive, std::string_view dest);

}  // namespace zip
