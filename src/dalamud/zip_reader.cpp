/*
 * Reads zip archives by offset, never loading a whole file. ReadDirectory searches the file's tail
 * for the end record, lets a ZIP64 record replace its values, then walks the whole central
 * directory once to prove it consistent. The Directory it returns feeds further DirectoryCursor
 * walks, whose entries go to EntryReader. There Open must succeed before Read, and Read is
 * repeated until it returns 0, the point where size and CRC-32 are judged. Cursor and reader keep
 * references to the Archive, so it must outlive them.
 */
#include "dalamud/zip_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/format.h"

namespace dalamud::zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes here cover only the fixed part of each record; names, extra fields and comments follow
// it.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xffff;
// Holds the largest possible record: a header with three 64 KiB fields.
constexpr size_t kDirectoryBuffer = 256 * 1024;
constexpr size_t kInputBuffer = 64 * 1024;
constexpr uint32_t kMax32 = 0xffffffffu;

// Assembles little-endian values byte by byte, so alignment and host byte order don't matter:
// bytes 34 12 give 0x1234. The caller must have checked that the bytes exist.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
uint64_t get64(const unsigned char* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// a + b <= limit, without overflow.
bool fits(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

base::Error notZip() { return base::Error("zip: not a valid zip file"); }

// Applies the ZIP64 extra field (0x0001) to the values that are 0xffffffff
// in the fixed header; it lists only those, in this order.
base::Status applyZip64(Entry& e, std::string_view extra, bool needU, bool needC, bool needO) {
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    const uint16_t tag = get16(p);
    const uint16_t size = get16(p + 2);
    if (size > extra.size() - 4) break;  // a malformed tail carries nothing we need
    std::string_view field = extra.substr(4, size);
    // Dropped before the tag is tested, so that skipping a foreign field still moves on; each
    // round removes at least the 4 header bytes, which ends the loop.
    extra.remove_prefix(4 + size);
    if (tag != 0x0001) continue;
    auto take = [&field](uint64_t& v) {
      if (field.size() < 8) return false;
      v = get64(reinterpret_cast<const unsigned char*>(field.data()));
      field.remove_prefix(8);
      return true;
    };
    // A failed take leaves its need flag set, and the check after the loop turns that into the
    // error. With only compressedSize and localHeaderOffset at 0xffffffff, a 16-byte field gives
    // its first 8 bytes to the former and the rest to the latter.
    if (needU && !take(e.uncompressedSize)) break;
    needU = false;
    if (needC && !take(e.compressedSize)) break;
    needC = false;
    if (needO && !take(e.localHeaderOffset)) break;
    needO = false;
    break;
  }
  if (needU || needC || needO) return base::Fail(base::Errorf("zip: entry %q has a damaged ZIP64 extra field", e.name));
  return {};
}

}  // namespace

bool Entry::IsDirectory() const {
  if (name.ends_with('/')) return true;
  // The high byte of madeBy names the system whose attribute layout applies: 0x0314 >> 8 is 3,
  // Unix.
  switch (madeBy >> 8) {
    case 0:   // MS-DOS and OS/2 (FAT)
    case 10:  // Windows NTFS
    case 11:  // NTFS as some writers number it
    case 14:  // VFAT
      return (externalAttributes & 0x10) != 0;
    // Unix modes sit in the upper 16 bits: 0x41ed0000 gives 0x41ed, whose type bits 0x4000 mark a
    // directory.
    case 3:   // Unix
    case 19:  // macOS
      return ((externalAttributes >> 16) & 0xf000) == 0x4000;
    default:
      return false;
  }
}

base::Result<Archive> Archive::Open(std::string_view path) {
  auto file = sys::File::Open(path, sys::File::Reads::AtOffsets);
  if (!file) return base::Fail(file.error());
  auto size = file->Size();
  if (!size) return base::Fail(size.error());
  return Archive(std::move(*file), *size);
}

base::Result<Directory> ReadDirectory(const Archive& file) {
  const uint64_t size = file.Size();
  if (size < kEndSize) return base::Fail(notZip());
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment;
  // the last signature whose comment fits the file is the one.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  const uint64_t tailStart = size - tailSize;
  if (auto s = file.ReadAt(tailStart, tail.data(), tailSize); !s) return base::Fail(s.error());
  std::optional<size_t> at;
  // The test decrements before the body runs, so p goes from tailSize - 22 down to 0 without
  // wrapping. For a 22-byte file it starts at 1 and the body sees only 0.
  for (size_t p = tailSize - kEndSize + 1; p-- > 0;) {
    if (get32(&tail[p]) == kEndSignature && p + kEndSize + get16(&tail[p + 20]) <= tailSize) {
      at = p;
      break;
    }
  }
  if (!at) return base::Fail(notZip());
  const unsigned char* end = &tail[*at];
  const uint64_t endOffset = tailStart + *at;
  Directory dir{get32(end + 16), get32(end + 12), get16(end + 10)};
  // The directory has to end at or before this offset: the end record, or the ZIP64 record once
  // one is found.
  uint64_t recordsStart = endOffset;
  bool zip64 = false;

  // A ZIP64 locator stands directly before the end record. Without its signature there the archive
  // is taken as plain zip; with it, a bad ZIP64 record is an error rather than a reason to fall
  // back.
  if (endOffset >= kZip64LocatorSize) {
    unsigned char loc[kZip64LocatorSize];
    if (auto s = file.ReadAt(endOffset - kZip64LocatorSize, loc, sizeof loc); !s) return base::Fail(s.error());
    if (get32(loc) == kZip64LocatorSignature) {
      const uint64_t recordOffset = get64(loc + 8);
      if (!fits(recordOffset, kZip64EndSize, endOffset - kZip64LocatorSize)) return base::Fail(notZip());
      unsigned char rec[kZip64EndSize];
      if (auto s = file.ReadAt(recordOffset, rec, sizeof rec); !s) return base::Fail(s.error());
      if (get32(rec) != kZip64EndSignature) return base::Fail(notZip());
      dir = Directory{get64(rec + 48), get64(rec + 40), get64(rec + 32)};
      recordsStart = recordOffset;
      zip64 = true;
    }
  }
  // This also proves that offset + size cannot overflow, which DirectoryCursor relies on when it
  // computes end_.
  if (!fits(dir.offset, dir.size, recordsStart)) {
    return base::Fail(base::Error("zip: central directory lies outside the file"));
  }

  DirectoryCursor cursor(file, dir);
  uint64_t count = 0;
  for (;;) {
    auto next = cursor.Next();
    if (!next) return base::Fail(next.error());
    if (!*next) break;
    const Entry& e = **next;
    // The first test must come first: it shows that adding the header size in the second cannot
    // overflow. The second assumes an empty local name and extra field, as their lengths are
    // unread here; EntryReader::Open repeats it with the real data start.
    if (!fits(e.localHeaderOffset, kLocalHeaderSize, size) ||
        !fits(e.localHeaderOffset + kLocalHeaderSize, e.compressedSize, size)) {
      return base::Fail(base::Errorf("zip: entry %q lies outside the file", e.name));
    }
    ++count;
  }
  // Without ZIP64 the 16-bit count wraps in archives of 65536 entries or
  // more; writers that skip ZIP64 there still write the low bits.
  const bool agrees = zip64 ? count == dir.count : (count & 0xffff) == dir.count;
  if (!agrees) {
    return base::Fail(base::Errorf("zip: end record announces %d entries, central directory holds %d", dir.count, count));
  }
  // Callers get the counted number, not the possibly wrapped one: 65537 in that case.
  dir.count = count;
  return dir;
}

DirectoryCursor::DirectoryCursor(const Archive& file, const Directory& dir)
    : file_(file), next_(dir.offset), end_(dir.offset + dir.size), buf_(kDirectoryBuffer) {}

// Tries to make need bytes available from start_, moving the unread rest to the front and topping
// up the buffer. A directory that ends sooner is no error here, so callers must compare filled_ -
// start_ themselves. The largest need is 46 + 3 * 65535 = 196651 bytes, which fits the buffer.
// Pointers into buf_ are stale after a call.
base::Status DirectoryCursor::fill(size_t need) {
  if (filled_ - start_ >= need) return {};
  std::memmove(buf_.data(), buf_.data() + start_, filled_ - start_);
  filled_ -= start_;
  start_ = 0;
  // Capped at end_, so bytes behind the directory are never taken for records.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - filled_, end_ - next_));
  if (auto s = file_.ReadAt(next_, buf_.data() + filled_, want); !s) return s;
  next_ += want;
  filled_ += want;
  return {};
}

base::Result<std::optional<Entry>> DirectoryCursor::Next() {
  if (auto s = fill(kCentralHeaderSize); !s) return base::Fail(s.error());
  // Records end where the bytes run out or stop being records; the count
  // check of ReadDirectory judges the result.
  if (filled_ - start_ < kCentralHeaderSize || get32(&buf_[start_]) != kCentralSignature) return std::nullopt;
  const unsigned char* h = &buf_[start_];
  const size_t nameLen = get16(h + 28);
  const size_t extraLen = get16(h + 30);
  const size_t total = kCentralHeaderSize + nameLen + extraLen + get16(h + 32);
  if (auto s = fill(total); !s) return base::Fail(s.error());
  if (filled_ - start_ < total) {
    return base::Fail(base::Errorf("zip: central directory record %d runs past the directory", index_));
  }
  // The second fill may have moved the record to the front of the buffer, so the pointer is taken
  // anew.
  h = &buf_[start_];
  Entry e;
  e.index = index_++;
  e.madeBy = get16(h + 4);
  e.flags = get16(h + 8);
  e.method = get16(h + 10);
  e.crc32 = get32(h + 16);
  e.compressedSize = get32(h + 20);
  e.uncompressedSize = get32(h + 24);
  e.externalAttributes = get32(h + 38);
  e.localHeaderOffset = get32(h + 42);
  e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLen);
  const std::string_view extra(reinterpret_cast<const char*>(h + kCentralHeaderSize + nameLen), extraLen);
  // 0xffffffff in a 32-bit field means that the real value is in the ZIP64 extra field. The flags
  // are taken before applyZip64 overwrites the values.
  const bool needU = e.uncompressedSize == kMax32;
  const bool needC = e.compressedSize == kMax32;
  const bool needO = e.localHeaderOffset == kMax32;
  if (needU || needC || needO) {
    if (auto s = applyZip64(e, extra, needU, needC, needO); !s) return base::Fail(s.error());
  }
  // The name was copied into the entry, so the record's bytes may now be overwritten by the next
  // fill.
  start_ += total;
  return e;
}

// zlib is not started here; the first deflated entry does that in Open, so a reader that meets
// only stored entries never needs it.
EntryReader::EntryReader() : zs_(std::make_unique<z_stream>()), in_(kInputBuffer) {}

EntryReader::~EntryReader() {
  if (zsReady_) inflateEnd(zs_.get());
}

// Keeps pointers to both arguments rather than copies, so they must stay alive and in place until
// the last Read. Each call resets the position, byte count and checksum, which lets one reader
// serve many entries.
base::Status EntryReader::Open(const Archive& file, const Entry& entry) {
  file_ = &file;
  entry_ = &entry;
  // Bit 0: traditional encryption; bit 6: strong encryption.
  if (entry.flags & 0x0041) return base::Fail(base::Errorf("zip: entry %q is encrypted", entry.name));
  if (entry.method != 0 && entry.method != 8) {
    return base::Fail(base::Errorf("zip: entry %q uses unsupported compression method %d", entry.name, entry.method));
  }
  unsigned char h[kLocalHeaderSize];
  if (auto s = file.ReadAt(entry.localHeaderOffset, h, sizeof h); !s) return s;
  if (get32(h) != kLocalSignature) return base::Fail(base::Errorf("zip: entry %q has a damaged local header", entry.name));
  // The local header's own name and extra lengths may differ from the
  // directory's; only they say where the data starts.
  const uint64_t dataStart = entry.localHeaderOffset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
  if (!fits(dataStart, entry.compressedSize, file.Size())) {
    return base::Fail(base::Errorf("zip: entry %q lies outside the file", entry.name));
  }
  nextIn_ = dataStart;
  leftIn_ = entry.compressedSize;
  produced_ = 0;
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  streamEnded_ = false;
  if (entry.method == 8) {
    if (!zsReady_) {
      *zs_ = z_stream{};
      // Negative window bits select raw deflate, since zip data carries no zlib header or trailer.
      if (inflateInit2(zs_.get(), -MAX_WBITS) != Z_OK) return base::Fail(base::Error("zip: zlib cannot start"));
      zsReady_ = true;
    } else if (inflateReset(zs_.get()) != Z_OK) {
      return base::Fail(base::Error("zip: zlib cannot start"));
    }
    // Forgets input left over from the previous entry; readDeflated then starts by loading from
    // nextIn_.
    zs_->avail_in = 0;
  }
  return {};
}

base::Result<size_t> EntryReader::Read(void* out, size_t n) {
  assert(n > 0 && entry_ != nullptr);
  auto* dst = static_cast<unsigned char*>(out);
  // Never ask for more than one byte past the announced size: a lying
  // header is caught after at most that byte, whatever the data expands to.
  const uint64_t allowed = entry_->uncompressedSize - std::min(produced_, entry_->uncompressedSize) + 1;
  n = static_cast<size_t>(std::min<uint64_t>(n, allowed));
  auto got = entry_->method == 8 ? readDeflated(dst, n) : readStored(dst, n);
  if (!got) return got;
  if (*got > 0) {
    produced_ += *got;
    if (produced_ > entry_->uncompressedSize) {
      return base::Fail(base::Errorf("zip: entry %q holds more than its announced %d bytes", entry_->name,
                                     entry_->uncompressedSize));
    }
    crc_ = static_cast<uint32_t>(crc32(crc_, dst, static_cast<uInt>(*got)));
    return got;
  }
  // No bytes means the data ran out, which counts as success only if finish agrees. Reading again
  // after the end repeats the check and returns 0 again.
  if (auto s = finish(); !s) return base::Fail(s.error());
  return 0;
}

base::Result<size_t> EntryReader::readStored(unsigned char* out, size_t n) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, leftIn_));
  if (take == 0) return 0;
  if (auto s = file_->ReadAt(nextIn_, out, take); !s) return base::Fail(s.error());
  nextIn_ += take;
  leftIn_ -= take;
  return take;
}

base::Result<size_t> EntryReader::readDeflated(unsigned char* out, size_t n) {
  if (streamEnded_) return 0;
  // zlib counts output in an unsigned int, so one call yields at most 1 GiB and the caller reads
  // on.
  const uInt want = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  zs_->next_out = out;
  zs_->avail_out = want;
  // Loops until at least one byte comes out, because Read takes 0 for the end and inflate can
  // consume input without producing anything.
  while (zs_->avail_out == want) {
    // Refills only after zlib has used up the last chunk, as next_in points into the same buffer.
    if (zs_->avail_in == 0 && leftIn_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(in_.size(), leftIn_));
      if (auto s = file_->ReadAt(nextIn_, in_.data(), take); !s) return base::Fail(s.error());
      nextIn_ += take;
      leftIn_ -= take;
      zs_->next_in = in_.data();
      zs_->avail_in = static_cast<uInt>(take);
    }
    const int rc = inflate(zs_.get(), Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      streamEnded_ = true;
      break;
    }
    if (rc == Z_MEM_ERROR) return base::Fail(base::Errorf("zip: entry %q: out of memory", entry_->name));
    // Z_BUF_ERROR only says that no progress was possible. It is fatal when no input remains
    // anywhere; otherwise the next round loads more.
    if (rc == Z_BUF_ERROR && zs_->avail_in == 0 && leftIn_ == 0) {
      return base::Fail(base::Errorf("zip: entry %q has truncated deflate data", entry_->name));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return base::Fail(base::Errorf("zip: entry %q has damaged deflate data (%s)", entry_->name,
                                     zs_->msg != nullptr ? zs_->msg : "unknown"));
    }
  }
  return static_cast<size_t>(want - zs_->avail_out);
}

base::Status EntryReader::finish() {
  // Read already refuses surplus bytes, so a difference here means too few. Tested before the
  // checksum so that a short entry is reported as such.
  if (produced_ != entry_->uncompressedSize) {
    return base::Fail(base::Errorf("zip: entry %q ends after %d of its announced %d bytes", entry_->name, produced_,
                                   entry_->uncompressedSize));
  }
  if (crc_ != entry_->crc32) return base::Fail(base::Errorf("zip: entry %q fails its CRC-32 check", entry_->name));
  return {};
}

}  // namespace dalamud::zip
