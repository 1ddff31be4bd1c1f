// Reading zip archives: the archive's central directory read whole and
// checked, and each entry's data streamed through zlib with its size and
// CRC-32 checked on the way.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sys/file.h"
#include "zip/struct.h"

namespace zip {

// What is wrong, for callers that must tell causes apart; the errors
// returned wrap one of these under a text that names the entry.
extern const base::Error ErrFormat;        // "zip: not a valid zip file"
extern const base::Error ErrAlgorithm;     // a compression method or encryption we do not read
extern const base::Error ErrChecksum;      // data that fails its CRC-32
extern const base::Error ErrInsecurePath;  // a name that is refused as a target

// An archive file open for reads at offsets, its size taken once. Threads
// that read in parallel each open their own.
class ArchiveFile {
 public:
  static base::Result<ArchiveFile> Open(std::string_view path);
  uint64_t Size() const { return size_; }
  // Fills buf[0, n) from offset; fewer bytes than asked is an error.
  base::Status ReadAt(uint64_t offset, void* buf, size_t n) const {
    return file_.ReadAt(offset, {static_cast<char*>(buf), n});
  }

 private:
  ArchiveFile(sys::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
  sys::File file_;
  uint64_t size_ = 0;
};

// One entry of the central directory.
struct File : FileHeader {
  uint64_t index = 0;         // position in the central directory
  uint64_t headerOffset = 0;  // of its local header
  // Where the next record starts: the entry's local header and data end
  // before it.
  uint64_t recordLimit = 0;
  uint64_t dataOffset = 0;  // of its data, past the local header
};

// An archive's central directory, read whole, and every entry's local
// header. Open refuses an archive in which an entry lies outside the file or
// in the central directory, two entries' records overlap, an entry
// announces more bytes than its data can expand to, the end record's count
// disagrees, or a local header disagrees with the central directory (name,
// method, sizes where given) or runs into the next record: all before any
// entry is read.
class Reader {
 public:
  static base::Result<Reader> Open(std::string_view path);
  const ArchiveFile& Archive() const { return archive_; }
  // In central-directory order.
  const std::vector<File>& Files() const { return files_; }

 private:
  Reader(ArchiveFile archive, std::vector<File> files) : archive_(std::move(archive)), files_(std::move(files)) {}
  ArchiveFile archive_;
  std::vector<File> files_;
};

// The central directory of an open archive file, checked as Reader::Open says.
base::Result<std::vector<File>> ReadDirectory(const ArchiveFile& archive);

// Reads one entry at a time; kept by a thread and reused, so its zlib state
// and input buffer are made once.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Checks the entry's method and encryption (its local header was checked
  // with the directory).
  base::Status Open(const ArchiveFile& archive, const File& file);
  // Up to n (> 0) bytes of the entry's data; 0 once all of it was read and its
  // size and CRC-32 matched.
  base::Result<size_t> Read(void* out, size_t n);

 private:
  base::Result<size_t> readStored(unsigned char* out, size_t n);
  base::Result<size_t> readDeflated(unsigned char* out, size_t n);
  base::Status finish();

  const ArchiveFile* archive_ = nullptr;
  const File* file_ = nullptr;
  std::unique_ptr<z_stream> zs_;
  bool zsReady_ = false;
  bool streamEnded_ = false;
  std::vector<unsigned char> in_;
  uint64_t nextIn_ = 0;  // archive offset of the next compressed byte
  uint64_t leftIn_ = 0;  // compressed bytes not yet read
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace zip
