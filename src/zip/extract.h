// Unpacking a zip archive into a folder without letting any entry escape it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sys/volume.h"

namespace zip {

struct ExtractOptions {
  // The free space of the volume holding an existing path; a test gives
  // its own figure.
  base::Result<uint64_t> (*freeSpace)(std::string_view path) = sys::FreeDiskSpace;
};

// What the destination's volume keeps free beyond the announced sizes: the
// file system's own overhead per file, and room for the rest of the system.
inline constexpr uint64_t kSpaceReserve = 64ull << 20;
inline constexpr uint64_t kSpacePerFile = 4096;

// Unpacks every entry of the archive under dest, as unpacking one entry
// after another in central-directory order would as far as results go: the
// error returned is that of the first failing entry, the entries before it
// are in place, and of entries that land on the same file (for Windows:
// names equal but for case) the later one wins. Entries on different files
// are written in parallel.
//
// Before anything is written the archive is refused whole when its central
// directory is unsound (see Reader) or its entries announce more bytes
// than the destination's volume has free, less a reserve.
base::Status Extract(std::string_view archive, std::string_view dest, const ExtractOptions& options = {});

}  // namespace zip
