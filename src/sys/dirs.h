// Directory trees: existence, listing, creation and removal, long paths
// included on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/file.h"

namespace sys {

// Succeeds when the file system can report on path (a file, a directory
// or anything else); the error wraps base::ErrNotExist when nothing is there.
base::Status StatPath(std::string_view path);

// The size of the file at path, or nullopt when it cannot be told.
std::optional<uint64_t> FileSize(std::string_view path);

// True when path exists and is a directory (following links).
bool IsDir(std::string_view path);

struct DirEntry {
  std::string name;
  bool dir = false;  // a directory itself, not a link or junction to one
};
// The entries of a directory, without "." and "..", in no particular order.
base::Result<std::vector<DirEntry>> ListDir(std::string_view path);

// Creates path and every missing parent, with permission bits mode where
// the platform has them: 0755 for trees others may read, 0700 for the
// user's private folders. A folder that is there already, or appears
// meanwhile, is fine; a file in the way is "mkdir <path>: a file is in the
// way".
base::Status MakeDirAll(std::string_view path, unsigned mode);
inline constexpr unsigned kSharedDirMode = 0755;
inline constexpr unsigned kPrivateDirMode = 0700;

// Renames the directory from to the name to (which must not exist, on the
// same volume) in one step. On Windows it first makes sure that no program
// holds a file below from open without allowing its deletion: Windows
// refuses such a rename by itself, Wine does not. Then the error wraps
// ErrInUse (file.h), names the file, and nothing has moved.
base::Status MoveDir(std::string_view from, std::string_view to);

// Removes path and everything below it. A path that does not exist is no
// error; read-only files go too; links and junctions are removed, never
// followed.
base::Status RemoveAll(std::string_view path);

}  // namespace sys
