// Builds zip archives for tests: well-formed ones and ones that lie or are
// broken in exactly one chosen way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/files.h"

namespace testsupport {

enum class ZipMethod { Stored, Deflated };

// The system that made an entry, as the "version made by" high byte says;
// it decides how external attributes are read.
enum class ZipMaker : uint8_t { Fat = 0, Unix = 3, Ntfs = 10, Vfat = 14, MacOs = 19 };

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::Deflated;
  // Written in place of the real method number (the data is stored), for
  // methods a reader does not know.
  std::optional<uint16_t> rawMethod;
  ZipMaker maker = ZipMaker::Fat;
  // MS-DOS attributes in the low byte, a Unix mode in the high 16 bits.
  uint32_t externalAttributes = 0;
  // Extra general-purpose flag bits (bit 0: encrypted).
  uint16_t extraFlags = 0;
  // CRC and sizes after the data (flag bit 3), zeros in the local header.
  bool dataDescriptor = false;
  // Sizes and offset in a ZIP64 extra field, 0xffffffff in the headers.
  bool zip64 = false;
  // Lies told in both headers (and the data descriptor).
  std::optional<uint32_t> crc;
  std::optional<uint64_t> compressedSize;
  std::optional<uint64_t> uncompressedSize;
};

struct ZipArchiveOptions {
  std::string comment;
  // A ZIP64 end-of-central-directory record and locator before the end record.
  bool zip64End = false;
  // Lies in the end records (both the classic and the ZIP64 one).
  std::optional<uint64_t> entryCount;
  std::optional<uint64_t> directoryOffset;
  std::optional<uint64_t> directorySize;
};

class ZipWriter {
 public:
  ZipWriter() = default;
  // Streams local records into a file as entries are added, for archives
  // too large to hold in memory; Finish() writes the directory.
  explicit ZipWriter(std::string path);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  ZipWriter& Add(std::string_view name, std::string_view data, const ZipEntryOptions& options = {});
  // A directory entry: the name as given ("dir/" by convention), no data.
  ZipWriter& AddDirectory(std::string_view name, const ZipEntryOptions& options = {});
  // One more central-directory record just like that of the entry-th entry
  // added (from 0): another entry whose data is that entry's data.
  ZipWriter& AddAlias(size_t entry);
  ZipArchiveOptions& archiveOptions() { return archive_; }

  // The whole archive (in-memory writers only).
  std::string Bytes() const;
  // Writes the whole archive to path (in-memory writers only).
  void WriteTo(const std::string& path) const;
  // Ends a file-backed writer; throws std::runtime_error on an I/O failure.
  void Finish();

 private:
  struct Central {
    std::string name;
    ZipEntryOptions options;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t offset = 0;
  };
  std::string directoryAndEnd(uint64_t directoryOffset) const;
  void emit(std::string_view bytes);

  std::string path_;
  sys::UniqueFile file_;  // only for a file-backed writer
  std::string body_;      // local records of an in-memory writer
  uint64_t written_ = 0;
  std::vector<Central> entries_;
  ZipArchiveOptions archive_;
};

// Raw deflate (no zlib header) of data at the default level.
std::string Deflate(std::string_view data);

}  // namespace testsupport
