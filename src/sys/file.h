// Unbuffered files for bulk work (hashing, downloads, installs, zip
// extraction) and for the settings store: large reads and writes straight to
// the system, reads at offsets, long paths on Windows, temporary files that
// are created exclusively, and whole-file writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique.h"

namespace sys {

// Wrapped by the error of an open refused because another program holds the
// file without sharing it (Windows' sharing and lock violations: a virus
// scanner or an indexer may hold a file for a moment), and of a move of a
// folder that a program holds a file of open (MoveDir). POSIX never gives
// it.
extern const base::Error ErrInUse;

// An open file's handle as a number: a HANDLE on Windows, a descriptor
// elsewhere.
struct FileHandleTraits {
  using Handle = intptr_t;
  static constexpr intptr_t Invalid() { return -1; }
  static void Close(intptr_t h);
};

class File {
 public:
  File() = default;

  // How a file opened for reading is read; the system's read-ahead follows.
  enum class Reads { InOrder, AtOffsets };
  static base::Result<File> Open(std::string_view path, Reads reads = Reads::InOrder);
  // Creates or truncates for writing, with permission bits mode less the
  // umask where permissions exist.
  static base::Result<File> Create(std::string_view path, unsigned mode = 0666);
  // Creates or truncates a file for this user alone: 0600 where permissions
  // exist, also when it was there before with more; on Windows nobody else
  // opens it while it is written.
  static base::Result<File> CreatePrivate(std::string_view path);

  // 0 at the end of the file.
  base::Result<size_t> Read(std::span<char> buffer);
  // Fills all of buffer from offset; fewer bytes than asked is an error. On
  // Windows a handle serialises its reads, so threads that read in parallel
  // each open their own.
  base::Status ReadAt(uint64_t offset, std::span<char> buffer) const;
  // The size of a regular file; anything else (a folder opens on POSIX) is
  // refused.
  base::Result<uint64_t> Size() const;
  base::Status Write(std::string_view bytes);
  // Waits until what was written is on the disk; its failure is a write
  // error.
  base::Status Sync();
  // Closes the file and reports what the system said; the object is then
  // empty. Destruction closes silently.
  base::Status Close();

  explicit operator bool() const { return static_cast<bool>(handle_); }

  // Takes over an open handle (a HANDLE on Windows, a descriptor elsewhere);
  // path names it in error texts.
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

 private:
  base::Unique<FileHandleTraits> handle_;
  std::string path_;
};

struct TempFile {
  File file;
  std::string path;
};

// The platform's temporary directory: GetTempPathW on Windows, TMPDIR or
// /tmp elsewhere.
base::Result<std::string> TempDirectory();

// A new file prefix<random>suffix in the platform's temporary directory
// (GetTempPathW on Windows, TMPDIR or /tmp elsewhere). An existing name is
// never reused or truncated.
base::Result<TempFile> CreateTempFile(std::string_view prefix, std::string_view suffix);

// The whole file.
base::Result<std::string> ReadFileAll(std::string_view path);
// Creates or truncates path and writes data (0644 where permissions exist).
base::Status WriteFileAll(std::string_view path, std::string_view data);
// The same for a file of this user alone (see File::CreatePrivate), on the
// disk when it returns.
base::Status WritePrivateFile(std::string_view path, std::string_view data);
// Removes one file (never a directory).
base::Status RemoveFile(std::string_view path);
// Renames from onto to, replacing to atomically.
base::Status RenameReplacing(std::string_view from, std::string_view to);

}  // namespace sys
