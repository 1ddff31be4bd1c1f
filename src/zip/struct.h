// The zip format's numbers and the header of one entry, as the central
// directory describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zip {

// Record signatures.
inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kDirectoryEndSignature = 0x06054b50;
inline constexpr uint32_t kDirectory64EndSignature = 0x06064b50;
inline constexpr uint32_t kDirectory64LocatorSignature = 0x07064b50;
// Optional before a data descriptor (CRC-32 and sizes after the data).
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

// Fixed lengths of the records, before their variable fields.
inline constexpr size_t kLocalHeaderLen = 30;
inline constexpr size_t kCentralHeaderLen = 46;
inline constexpr size_t kDirectoryEndLen = 22;
inline constexpr size_t kDirectory64EndLen = 56;
inline constexpr size_t kDirectory64LocatorLen = 20;
// Where the end record keeps its comment's length, and the longest comment.
inline constexpr size_t kDirectoryEndCommentLenOffset = 20;
inline constexpr size_t kMaxCommentLen = 0xffff;

// Compression methods.
inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;
// The most deflate can expand: a 258-byte match costs at least 2 bits.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;  // the name is UTF-8

// "Version needed to extract": the base format, and with ZIP64 fields.
inline constexpr uint16_t kVersionDefault = 20;
inline constexpr uint16_t kVersionZip64 = 45;

// The system that made an entry (the high byte of "version made by"); it
// decides how the external attributes read.
inline constexpr uint8_t kCreatorFat = 0;
inline constexpr uint8_t kCreatorUnix = 3;
inline constexpr uint8_t kCreatorNtfs = 10;
inline constexpr uint8_t kCreatorNtfsAlt = 11;  // NTFS as some writers number it
inline constexpr uint8_t kCreatorVfat = 14;
inline constexpr uint8_t kCreatorMacOsX = 19;
// MS-DOS attribute bit of a directory; Unix mode bits of a directory.
inline constexpr uint32_t kMsdosDirectory = 0x10;
inline constexpr uint32_t kUnixTypeMask = 0170000;
inline constexpr uint32_t kUnixDirectory = 0040000;

// Extra field carrying 64-bit sizes and offset.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
// A 32-bit or 16-bit field holding this says its value is in the ZIP64 records.
inline constexpr uint32_t kUint32Max = 0xffffffffu;
inline constexpr uint16_t kUint16Max = 0xffffu;

// One entry as the central directory describes it, ZIP64 values applied.
struct FileHeader {
  std::string name;  // as stored: "/"- or "\"-separated, not checked
  uint16_t creatorVersion = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t externalAttributes = 0;

  uint8_t Creator() const { return static_cast<uint8_t>(creatorVersion >> 8); }
  // A name ending in "/", or the directory bit of the attributes as the
  // entry's maker writes them.
  bool IsDirectory() const;
};

}  // namespace zip
