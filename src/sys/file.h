// Unbuffered files for bulk work (hashing, downloads, installs): large reads
// and writes straight to the system, long paths on Windows, and temporary
// files that are created exclusively.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sys {

class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(other.release()), path_(std::move(other.path_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens for reading, hinting sequential access.
  static base::Result<File> Open(std::string_view path);
  // Creates or truncates for writing (0666 less the umask where permissions
  // exist).
  static base::Result<File> Create(std::string_view path);

  // 0 at the end of the file.
  base::Result<size_t> Read(std::span<char> buffer);
  base::Status Write(std::string_view bytes);
  // Closes the file and reports what the system said; the object is then
  // empty. Destruction closes silently.
  base::Status Close();

  explicit operator bool() const { return handle_ != kNone; }

  // Takes over an open handle (a HANDLE on Windows, a descriptor elsewhere);
  // path names it in error texts.
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  static constexpr intptr_t kNone = -1;

 private:
  intptr_t release() {
    intptr_t h = handle_;
    handle_ = kNone;
    return h;
  }

  intptr_t handle_ = kNone;
  std::string path_;
};

struct TempFile {
  File file;
  std::string path;
};

// A new file prefix<random>suffix in the platform's temporary directory
// (GetTempPathW on Windows, TMPDIR or /tmp elsewhere). An existing name is
// never reused or truncated.
base::Result<TempFile> CreateTempFile(std::string_view prefix, std::string_view suffix);

// The whole file.
base::Result<std::string> ReadFileAll(std::string_view path);
// Creates or truncates path and writes data (0644 where permissions exist).
base::Status WriteFileAll(std::string_view path, std::string_view data);
// Removes one file (never a directory).
base::Status RemoveFile(std::string_view path);

}  // namespace sys
