// Our zip structure reader: the end records (ZIP64 included), the central
// directory walked in order with one bounded buffer, and each entry's data
// streamed through zlib with its size and CRC-32 checked on the way.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sys/file.h"

namespace dalamud::zip {

// An archive open for reads at offsets, its size taken once. Threads that
// read in parallel each open their own.
class Archive {
 public:
  static base::Result<Archive> Open(std::string_view path);
  uint64_t Size() const { return size_; }
  // Fills buf[0, n) from offset; fewer bytes than asked is an error.
  base::Status ReadAt(uint64_t offset, void* buf, size_t n) const {
    return file_.ReadAt(offset, {static_cast<char*>(buf), n});
  }

 private:
  Archive(sys::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
  sys::File file_;
  uint64_t size_ = 0;
};

// One central-directory record, ZIP64 values already applied.
struct Entry {
  uint64_t index = 0;  // position in the central directory
  std::string name;    // as stored
  uint16_t madeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t externalAttributes = 0;

  // A name ending in "/", or the directory bit of the attributes as the
  // entry's maker writes them.
  bool IsDirectory() const;
};

// Where the central directory lies and how many records it holds.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;
};

// Finds the end records and checks the whole central directory: it and
// every entry lie inside the file, and the count agrees.
base::Result<Directory> ReadDirectory(const Archive& file);

// The central directory's records in order, read through one buffer.
class DirectoryCursor {
 public:
  DirectoryCursor(const Archive& file, const Directory& dir);
  // The next entry, or nullopt after the last record.
  base::Result<std::optional<Entry>> Next();

 private:
  base::Status fill(size_t need);

  const Archive& file_;
  uint64_t next_;  // archive offset of the unread part of the directory
  uint64_t end_;
  uint64_t index_ = 0;
  std::vector<unsigned char> buf_;
  size_t start_ = 0;
  size_t filled_ = 0;
};

// Decodes one entry at a time; kept by a thread and reused, so its zlib
// state and input buffer are made once.
class EntryReader {
 public:
  EntryReader();
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Checks the entry's method, encryption and local header.
  base::Status Open(const Archive& file, const Entry& entry);
  // Up to n (> 0) bytes of the entry's data; 0 once all of it was read and its
  // size and CRC-32 matched.
  base::Result<size_t> Read(void* out, size_t n);

 private:
  base::Result<size_t> readStored(unsigned char* out, size_t n);
  base::Result<size_t> readDeflated(unsigned char* out, size_t n);
  base::Status finish();

  const Archive* file_ = nullptr;
  const Entry* entry_ = nullptr;
  std::unique_ptr<z_stream> zs_;
  bool zsReady_ = false;
  bool streamEnded_ = false;
  std::vector<unsigned char> in_;
  uint64_t nextIn_ = 0;     // archive offset of the next compressed byte
  uint64_t leftIn_ = 0;     // compressed bytes not yet read
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

// The entry's path below the destination, "/"-separated and clean, or ""
// for an entry that names the destination itself. Names that Windows would
// read as a drive, a network share, a stream or a device are refused.
base::Result<std::string> TargetName(std::string_view name);

}  // namespace dalamud::zip
