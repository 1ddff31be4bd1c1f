// The file operations of zip extraction: positional reads from the archive,
// whole-file writes, and folders created on the way. On Windows every path
// goes through its long form, so a deep tree under a long user profile
// never meets MAX_PATH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dalamud::zipio {

// An archive opened for reading at offsets; one per thread, so reads never
// share a file position.
class ReadFile {
 public:
  static base::Result<ReadFile> Open(std::string_view path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  uint64_t Size() const { return size_; }
  // Fills buf[0, n) from offset; fewer bytes than asked is an error.
  base::Status ReadAt(uint64_t offset, void* buf, size_t n) const;

 private:
  ReadFile() = default;
  std::string path_;
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// A file created (or truncated) for writing; Close reports the last write
// error the system kept back.
class WriteFile {
 public:
  static base::Result<WriteFile> Create(std::string_view path);
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  base::Status Write(const void* data, size_t n);
  base::Status Close();

 private:
  WriteFile() = default;
  std::string path_;
  intptr_t handle_ = -1;
};

// Creates folder and any missing parents (0755 where permissions exist);
// a folder that already exists, or appears meanwhile, is fine.
base::Status MakeDirs(std::string_view folder);
// Removes one file, ignoring failure.
void RemoveFile(std::string_view path);
// Removes path with everything below it; a path that is not there is
// fine. Links and junctions inside are removed, never followed.
base::Status RemoveTree(std::string_view path);

}  // namespace dalamud::zipio
