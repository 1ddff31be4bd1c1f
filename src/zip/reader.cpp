#include "zip/reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "zip/internal/byte_reader.h"

namespace zip {

const base::Error ErrFormat("zip: not a valid zip file");
const base::Error ErrAlgorithm("zip: unsupported compression algorithm");
const base::Error ErrChecksum("zip: checksum error");
const base::Error ErrInsecurePath("zip: insecure file name");

namespace {

using internal::ByteReader;

// Holds the largest possible record: a header with three 64 KiB fields.
constexpr size_t kDirectoryBuffer = 256 * 1024;
constexpr size_t kInputBuffer = 64 * 1024;
// A local header's extra fields usually fit in this much; one read then
// brings the header, the name and them.
constexpr size_t kLocalExtraGuess = 256;

// a + b <= limit, without overflow.
bool fits(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

// An error of the given kind whose text says more than the sentinel's.
template <class... Args>
base::Error wrapped(const base::Error& kind, base::FormatString<Args...> format, const Args&... args) {
  return base::Error(base::Sprintf(format, args...), kind);
}

// The ZIP64 extra field lists only the values whose fixed field is
// 0xffffffff, in this order: size, compressed size, header offset.
struct Zip64Values {
  uint64_t* uncompressed = nullptr;
  uint64_t* compressed = nullptr;
  uint64_t* offset = nullptr;
};

// Fills the values asked for; false when the field is missing or short.
bool readZip64(std::string_view extra, Zip64Values want) {
  ByteReader fields(extra);
  while (fields.Left() >= 4) {
    const uint16_t tag = fields.U16();
    const uint16_t size = fields.U16();
    if (size > fields.Left()) return false;  // a malformed tail carries nothing we can use
    ByteReader field(fields.Bytes(size));
    if (tag != kZip64ExtraId) continue;
    for (uint64_t* v : {want.uncompressed, want.compressed, want.offset}) {
      if (v == nullptr) continue;
      if (field.Left() < 8) return false;
      *v = field.U64();
    }
    return true;
  }
  return false;
}

// Where the central directory lies and how many records the end record
// announces.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;
  bool zip64 = false;
};

base::Result<Directory> findDirectory(const ArchiveFile& archive) {
  const uint64_t size = archive.Size();
  if (size < kDirectoryEndLen) return base::Fail(ErrFormat);
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment;
  // the last signature whose comment fits the file is the one.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kDirectoryEndLen + kMaxCommentLen));
  std::vector<unsigned char> tail(tailSize);
  const uint64_t tailStart = size - tailSize;
  if (auto s = archive.ReadAt(tailStart, tail.data(), tailSize); !s) return base::Fail(s.error());
  std::optional<size_t> at;
  for (size_t p = tailSize - kDirectoryEndLen + 1; p-- > 0;) {
    ByteReader signature(&tail[p], 4);
    ByteReader commentLen(&tail[p + kDirectoryEndCommentLenOffset], 2);
    if (signature.U32() == kDirectoryEndSignature && p + kDirectoryEndLen + commentLen.U16() <= tailSize) {
      at = p;
      break;
    }
  }
  if (!at) return base::Fail(ErrFormat);
  const uint64_t endOffset = tailStart + *at;
  ByteReader end(&tail[*at], kDirectoryEndLen);
  end.Skip(4 + 2 + 2 + 2);  // signature, this disk, the directory's disk, entries on this disk
  Directory dir;
  dir.count = end.U16();
  dir.size = end.U32();
  dir.offset = end.U32();
  uint64_t recordsStart = endOffset;

  if (endOffset >= kDirectory64LocatorLen) {
    unsigned char locator[kDirectory64LocatorLen];
    const uint64_t locatorOffset = endOffset - kDirectory64LocatorLen;
    if (auto s = archive.ReadAt(locatorOffset, locator, sizeof locator); !s) return base::Fail(s.error());
    ByteReader loc(locator, sizeof locator);
    if (loc.U32() == kDirectory64LocatorSignature) {
      loc.Skip(4);  // the disk with the record
      const uint64_t recordOffset = loc.U64();
      if (!fits(recordOffset, kDirectory64EndLen, locatorOffset)) return base::Fail(ErrFormat);
      unsigned char record[kDirectory64EndLen];
      if (auto s = archive.ReadAt(recordOffset, record, sizeof record); !s) return base::Fail(s.error());
      ByteReader rec(record, sizeof record);
      if (rec.U32() != kDirectory64EndSignature) return base::Fail(ErrFormat);
      // record size, versions made by and needed, this disk, the directory's
      // disk, entries on this disk
      rec.Skip(8 + 2 + 2 + 4 + 4 + 8);
      dir.count = rec.U64();
      dir.size = rec.U64();
      dir.offset = rec.U64();
      dir.zip64 = true;
      recordsStart = recordOffset;
    }
  }
  if (!fits(dir.offset, dir.size, recordsStart)) {
    return base::Fail(wrapped(ErrFormat, "zip: central directory lies outside the file"));
  }
  return dir;
}

// The central directory's records in order, read through one buffer.
class DirectoryCursor {
 public:
  DirectoryCursor(const ArchiveFile& archive, const Directory& dir)
      : archive_(archive), next_(dir.offset), end_(dir.offset + dir.size), buf_(kDirectoryBuffer) {}

  // The next entry, or nullopt after the last record.
  base::Result<std::optional<File>> Next() {
    if (auto s = fill(kCentralHeaderLen); !s) return base::Fail(s.error());
    // Records end where the bytes run out or stop being records; the count
    // check judges the result.
    if (filled_ - start_ < kCentralHeaderLen) return std::nullopt;
    ByteReader fixed(&buf_[start_], kCentralHeaderLen);
    if (fixed.U32() != kCentralHeaderSignature) return std::nullopt;
    File f;
    f.index = index_++;
    f.creatorVersion = fixed.U16();
    fixed.Skip(2);  // version needed
    f.flags = fixed.U16();
    f.method = fixed.U16();
    fixed.Skip(4);  // MS-DOS time and date
    f.crc32 = fixed.U32();
    f.compressedSize = fixed.U32();
    f.uncompressedSize = fixed.U32();
    const size_t nameLen = fixed.U16();
    const size_t extraLen = fixed.U16();
    const size_t commentLen = fixed.U16();
    fixed.Skip(2 + 2);  // disk number, internal attributes
    f.externalAttributes = fixed.U32();
    f.headerOffset = fixed.U32();

    const size_t total = kCentralHeaderLen + nameLen + extraLen + commentLen;
    if (auto s = fill(total); !s) return base::Fail(s.error());
    if (filled_ - start_ < total) {
      return base::Fail(wrapped(ErrFormat, "zip: central directory record %d runs past the directory", f.index));
    }
    ByteReader variable(&buf_[start_ + kCentralHeaderLen], total - kCentralHeaderLen);
    f.name = variable.Bytes(nameLen);
    const std::string_view extra = variable.Bytes(extraLen);
    Zip64Values want;
    if (f.uncompressedSize == kUint32Max) want.uncompressed = &f.uncompressedSize;
    if (f.compressedSize == kUint32Max) want.compressed = &f.compressedSize;
    if (f.headerOffset == kUint32Max) want.offset = &f.headerOffset;
    if ((want.uncompressed || want.compressed || want.offset) && !readZip64(extra, want)) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q has a damaged ZIP64 extra field", f.name));
    }
    start_ += total;
    return f;
  }

 private:
  base::Status fill(size_t need) {
    if (filled_ - start_ >= need) return {};
    std::memmove(buf_.data(), buf_.data() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - filled_, end_ - next_));
    if (auto s = archive_.ReadAt(next_, buf_.data() + filled_, want); !s) return s;
    next_ += want;
    filled_ += want;
    return {};
  }

  const ArchiveFile& archive_;
  uint64_t next_;  // archive offset of the unread part of the directory
  uint64_t end_;
  uint64_t index_ = 0;
  std::vector<unsigned char> buf_;
  size_t start_ = 0;
  size_t filled_ = 0;
};

// The most bytes an entry's data can give: a stored entry its own size, a
// deflated one what deflate can expand it to; nullopt for other methods,
// which are refused when opened.
std::optional<uint64_t> capacity(const File& f) {
  if (f.method == kMethodStore) return f.compressedSize;
  if (f.method != kMethodDeflate) return std::nullopt;
  if (f.compressedSize > UINT64_MAX / kMaxDeflateRatio) return UINT64_MAX;
  return f.compressedSize * kMaxDeflateRatio;
}

base::Status checkEntry(const File& f, uint64_t archiveSize) {
  if (!fits(f.headerOffset, kLocalHeaderLen, archiveSize) ||
      !fits(f.headerOffset + kLocalHeaderLen, f.compressedSize, archiveSize)) {
    return base::Fail(wrapped(ErrFormat, "zip: entry %q lies outside the file", f.name));
  }
  if (auto most = capacity(f); most && f.uncompressedSize > *most) {
    return base::Fail(wrapped(ErrFormat, "zip: entry %q announces %d bytes, more than its %d compressed bytes can hold",
                              f.name, f.uncompressedSize, f.compressedSize));
  }
  return {};
}

// Every entry's records (local header, name, data) end before the next
// entry's start, and the last before the central directory, so no byte
// of the archive serves two entries. Sets each entry's recordLimit.
base::Status checkApart(std::vector<File>& files, uint64_t directoryOffset) {
  std::vector<File*> byOffset;
  byOffset.reserve(files.size());
  for (File& f : files) byOffset.push_back(&f);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const File* a, const File* b) { return a->headerOffset < b->headerOffset; });
  for (size_t i = 0; i < byOffset.size(); ++i) {
    File& f = *byOffset[i];
    const File* next = i + 1 < byOffset.size() ? byOffset[i + 1] : nullptr;
    f.recordLimit = next != nullptr ? next->headerOffset : directoryOffset;
    // The local name equals the central one, so the records take at least this.
    const uint64_t headerEnd = f.headerOffset + kLocalHeaderLen + f.name.size();  // inside the file: checked
    if (!fits(headerEnd, f.compressedSize, f.recordLimit)) {
      if (next == nullptr) {
        return base::Fail(wrapped(ErrFormat, "zip: entry %q overlaps the central directory", f.name));
      }
      return base::Fail(wrapped(ErrFormat, "zip: entries %q and %q overlap", f.name, next->name));
    }
  }
  return {};
}

// Reads the entry's local header: it must agree with the central directory
// and end, with the data, before the next record. Sets f.dataOffset.
base::Status checkLocalHeader(const ArchiveFile& archive, File& f) {
  // ReadDirectory put the header, the name and the data below the limit.
  assert(f.recordLimit >= f.headerOffset + kLocalHeaderLen);
  const uint64_t room = f.recordLimit - f.headerOffset;
  std::vector<unsigned char> header(
      static_cast<size_t>(std::min<uint64_t>(room, kLocalHeaderLen + f.name.size() + kLocalExtraGuess)));
  if (auto s = archive.ReadAt(f.headerOffset, header.data(), header.size()); !s) return s;
  ByteReader fixed(header.data(), kLocalHeaderLen);
  if (fixed.U32() != kLocalHeaderSignature) {
    return base::Fail(wrapped(ErrFormat, "zip: entry %q has a damaged local header", f.name));
  }
  fixed.Skip(2);  // version needed
  const uint16_t flags = fixed.U16();
  const uint16_t method = fixed.U16();
  fixed.Skip(4 + 4);  // MS-DOS time and date, CRC-32
  uint64_t compressed = fixed.U32();
  uint64_t uncompressed = fixed.U32();
  const size_t nameLen = fixed.U16();
  const size_t extraLen = fixed.U16();
  const uint64_t dataStart = f.headerOffset + kLocalHeaderLen + nameLen + extraLen;
  if (!fits(dataStart, f.compressedSize, f.recordLimit)) {
    if (!fits(dataStart, f.compressedSize, archive.Size())) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q lies outside the file", f.name));
    }
    return base::Fail(wrapped(ErrFormat, "zip: entry %q overlaps the record after it", f.name));
  }
  // Inside the room now: the name and extra fields can be read.
  if (header.size() < kLocalHeaderLen + nameLen + extraLen) {
    header.resize(kLocalHeaderLen + nameLen + extraLen);
    if (auto s = archive.ReadAt(f.headerOffset, header.data(), header.size()); !s) return s;
  }
  ByteReader variable(header.data() + kLocalHeaderLen, nameLen + extraLen);
  const std::string_view name = variable.Bytes(nameLen);
  const std::string_view extra = variable.Bytes(extraLen);

  const char* differs = nullptr;
  if (name != f.name) {
    differs = "name";
  } else if (method != f.method) {
    differs = "method";
  } else if ((flags & kFlagDataDescriptor) == 0) {
    // Sizes follow the data when a descriptor does; otherwise they are here,
    // or in the ZIP64 field when the fixed ones say so.
    Zip64Values want;
    if (uncompressed == kUint32Max) want.uncompressed = &uncompressed;
    if (compressed == kUint32Max) want.compressed = &compressed;
    const bool known = !(want.uncompressed || want.compressed) || readZip64(extra, want);
    if (known && compressed != f.compressedSize) differs = "compressed size";
    if (known && uncompressed != f.uncompressedSize) differs = "size";
  }
  if (differs != nullptr) {
    return base::Fail(wrapped(ErrFormat, "zip: entry %q: its local header gives another %s than the central directory",
                              f.name, differs));
  }
  f.dataOffset = dataStart;
  return {};
}

}  // namespace

bool FileHeader::IsDirectory() const {
  if (name.ends_with('/')) return true;
  switch (Creator()) {
    case kCreatorFat:
    case kCreatorNtfs:
    case kCreatorNtfsAlt:
    case kCreatorVfat:
      return (externalAttributes & kMsdosDirectory) != 0;
    case kCreatorUnix:
    case kCreatorMacOsX:
      return ((externalAttributes >> 16) & kUnixTypeMask) == kUnixDirectory;
    default:
      return false;
  }
}

base::Result<ArchiveFile> ArchiveFile::Open(std::string_view path) {
  auto file = sys::File::Open(path, sys::File::Reads::AtOffsets);
  if (!file) return base::Fail(file.error());
  auto size = file->Size();
  if (!size) return base::Fail(size.error());
  return ArchiveFile(std::move(*file), *size);
}

base::Result<std::vector<File>> ReadDirectory(const ArchiveFile& archive) {
  auto dir = findDirectory(archive);
  if (!dir) return base::Fail(dir.error());
  DirectoryCursor cursor(archive, *dir);
  std::vector<File> files;
  for (;;) {
    auto next = cursor.Next();
    if (!next) return base::Fail(next.error());
    if (!*next) break;
    if (auto s = checkEntry(**next, archive.Size()); !s) return base::Fail(s.error());
    files.push_back(std::move(**next));
  }
  // Without ZIP64 the 16-bit count wraps in archives of 65536 entries or
  // more; writers that skip ZIP64 there still write the low bits.
  const uint64_t count = files.size();
  const bool agrees = dir->zip64 ? count == dir->count : (count & kUint16Max) == dir->count;
  if (!agrees) {
    return base::Fail(
        wrapped(ErrFormat, "zip: end record announces %d entries, central directory holds %d", dir->count, count));
  }
  if (auto s = checkApart(files, dir->offset); !s) return base::Fail(s.error());
  // Every local header now, so that an archive is refused before any entry
  // is written rather than part way through unpacking.
  for (File& f : files) {
    if (auto s = checkLocalHeader(archive, f); !s) return base::Fail(s.error());
  }
  return files;
}

base::Result<Reader> Reader::Open(std::string_view path) {
  auto archive = ArchiveFile::Open(path);
  if (!archive) return base::Fail(archive.error());
  auto files = ReadDirectory(*archive);
  if (!files) return base::Fail(files.error());
  return Reader(std::move(*archive), std::move(*files));
}

FileReader::FileReader() : zs_(std::make_unique<z_stream>()), in_(kInputBuffer) {}

FileReader::~FileReader() {
  if (zsReady_) inflateEnd(zs_.get());
}

base::Status FileReader::Open(const ArchiveFile& archive, const File& file) {
  archive_ = &archive;
  file_ = &file;
  if (file.flags & (kFlagEncrypted | kFlagStrongEncryption)) {
    return base::Fail(wrapped(ErrAlgorithm, "zip: entry %q is encrypted", file.name));
  }
  if (file.method != kMethodStore && file.method != kMethodDeflate) {
    return base::Fail(
        wrapped(ErrAlgorithm, "zip: entry %q uses unsupported compression method %d", file.name, file.method));
  }
  nextIn_ = file.dataOffset;
  leftIn_ = file.compressedSize;
  produced_ = 0;
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  streamEnded_ = false;
  if (file.method == kMethodDeflate) {
    if (!zsReady_) {
      *zs_ = z_stream{};
      if (inflateInit2(zs_.get(), -MAX_WBITS) != Z_OK) return base::Fail(base::Error("zip: zlib cannot start"));
      zsReady_ = true;
    } else if (inflateReset(zs_.get()) != Z_OK) {
      return base::Fail(base::Error("zip: zlib cannot start"));
    }
    zs_->avail_in = 0;
  }
  return {};
}

base::Result<size_t> FileReader::Read(void* out, size_t n) {
  assert(n > 0 && file_ != nullptr);
  auto* dst = static_cast<unsigned char*>(out);
  // Never ask for more than one byte past the announced size: a lying
  // header is caught after at most that byte, whatever the data expands to.
  // Saturating, so that a size of 2^64-1 does not ask for nothing.
  const uint64_t remaining = file_->uncompressedSize - std::min(produced_, file_->uncompressedSize);
  const uint64_t allowed = remaining == UINT64_MAX ? remaining : remaining + 1;
  n = static_cast<size_t>(std::min<uint64_t>(n, allowed));
  auto got = file_->method == kMethodDeflate ? readDeflated(dst, n) : readStored(dst, n);
  if (!got) return got;
  if (*got > 0) {
    if (*got > file_->uncompressedSize - std::min(produced_, file_->uncompressedSize)) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q holds more than its announced %d bytes", file_->name,
                                file_->uncompressedSize));
    }
    produced_ += *got;
    crc_ = static_cast<uint32_t>(crc32(crc_, dst, static_cast<uInt>(*got)));
    return got;
  }
  if (auto s = finish(); !s) return base::Fail(s.error());
  return 0;
}

base::Result<size_t> FileReader::readStored(unsigned char* out, size_t n) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, leftIn_));
  if (take == 0) return 0;
  if (auto s = archive_->ReadAt(nextIn_, out, take); !s) return base::Fail(s.error());
  nextIn_ += take;
  leftIn_ -= take;
  return take;
}

base::Result<size_t> FileReader::readDeflated(unsigned char* out, size_t n) {
  if (streamEnded_) return 0;
  const uInt want = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  assert(want > 0);
  zs_->next_out = out;
  zs_->avail_out = want;
  while (zs_->avail_out == want) {
    if (zs_->avail_in == 0 && leftIn_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(in_.size(), leftIn_));
      if (auto s = archive_->ReadAt(nextIn_, in_.data(), take); !s) return base::Fail(s.error());
      nextIn_ += take;
      leftIn_ -= take;
      zs_->next_in = in_.data();
      zs_->avail_in = static_cast<uInt>(take);
    }
    const uInt inBefore = zs_->avail_in;
    const int rc = inflate(zs_.get(), Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      streamEnded_ = true;
      break;
    }
    if (rc == Z_MEM_ERROR) return base::Fail(base::Errorf("zip: entry %q: out of memory", file_->name));
    if (rc == Z_BUF_ERROR && zs_->avail_in == 0 && leftIn_ == 0) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q has truncated deflate data", file_->name));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q has damaged deflate data (%s)", file_->name,
                                zs_->msg != nullptr ? zs_->msg : "unknown"));
    }
    // Room for output and input at hand, yet nothing taken and nothing
    // given: another round would do the same.
    if (zs_->avail_in == inBefore && zs_->avail_out == want) {
      return base::Fail(wrapped(ErrFormat, "zip: entry %q: inflate makes no progress", file_->name));
    }
  }
  return static_cast<size_t>(want - zs_->avail_out);
}

base::Status FileReader::finish() {
  if (produced_ != file_->uncompressedSize) {
    return base::Fail(wrapped(ErrFormat, "zip: entry %q ends after %d of its announced %d bytes", file_->name,
                              produced_, file_->uncompressedSize));
  }
  if (crc_ != file_->crc32) {
    return base::Fail(wrapped(ErrChecksum, "zip: entry %q fails its CRC-32 check", file_->name));
  }
  return {};
}

}  // namespace zip
