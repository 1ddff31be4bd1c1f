#include <windows.h>

#include "base/format.h"
#include "sys/long_path_win.h"
#include "sys/volume.h"
#include "sys/win_error.h"

namespace sys {

base::Result<uint64_t> FreeDiskSpace(std::string_view path) {
  auto wide = LongPath(path);
  if (!wide) return base::Fail(base::Errorf("free space of %s: %w", path, wide.error()));
  // A share's root is only taken with a trailing backslash; a folder is
  // taken with one too.
  if (!wide->ends_with(L'\\')) *wide += L'\\';
  ULARGE_INTEGER available;
  // The first figure is what this user may write, after quotas.
  if (!GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) {
    return base::Fail(base::Errorf("free space of %s: %w", path, LastWinError("GetDiskFreeSpaceExW")));
  }
  return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace sys
