/*
 * Builds zip archives field by field, so that a test can make the headers disagree with the data.
 * Adding an entry sends its local header, payload and optional data descriptor through emit, to a
 * file or to memory, and remembers what the central directory needs. The directory and end records
 * are generated from those remembered entries at the end. An in-memory writer can be turned into
 * bytes repeatedly, while a file-backed one is ended once with Finish().
 */
#include "tests/support/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "sys/stdio_file.h"
#include "zip/struct.h"

namespace testsupport {
namespace {

using zip::kUint16Max;
using zip::kUint32Max;
// The ZIP64 extra field's data: both sizes in a local header, and the
// offset too in the central directory.
constexpr uint16_t kZip64LocalExtraLen = 16;
constexpr uint16_t kZip64CentralExtraLen = 24;
// A ZIP64 end record's size field counts what follows it.
constexpr uint64_t kDirectory64EndRest = zip::kDirectory64EndLen - 12;
// 2020-01-01 00:00 in MS-DOS form.
constexpr uint16_t kDosTime = 0;
// Years since 1980 from bit 9, the month from bit 5, the day below: 40 << 9 | 1 << 5 | 1 is
// 0x5021.
constexpr uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

// Low byte first, as zip stores numbers. Higher bits are dropped: 0x12345 is written as 45 23.
void put16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & kUint32Max);
  put32(out, v >> 32);
}

uint32_t crcOf(std::string_view data) {
  uLong crc = crc32(0, nullptr, 0);
  size_t done = 0;
  while (done < data.size()) {
    // zlib takes a 32-bit length, so larger data goes in pieces of at most 1 GiB, with the running
    // CRC carried along.
    const uInt n = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), n);
    done += n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::string Deflate(std::string_view data) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, the form zip entries hold, with a 32 KiB
  // window.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  char buf[64 * 1024];
  size_t done = 0;
  int rc = Z_OK;
  do {
    const size_t chunk = std::min<size_t>(data.size() - done, 1u << 20);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + done));
    zs.avail_in = static_cast<uInt>(chunk);
    done += chunk;
    // The last piece carries Z_FINISH. Empty data gets it on the first pass, so it still yields a
    // complete stream.
    const int flush = done == data.size() ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean more is pending, so deflate is called again until it leaves
    // room. By then the input piece is used up and next_in can move on.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return out;
}

ZipWriter::ZipWriter(std::string path) : path_(std::move(path)) {
  auto f = sys::OpenFile(path_, "wb");
  if (!f) throw std::runtime_error(f.error().Text());
  file_ = std::move(*f);
}

void ZipWriter::emit(std::string_view bytes) {
  // Counted in both modes, since entry offsets and Finish() rely on it.
  written_ += bytes.size();
  if (!file_) {
    body_.append(bytes);
    return;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    throw std::runtime_error("cannot write " + path_);
  }
}

ZipWriter& ZipWriter::Add(std::string_view name, std::string_view data, const ZipEntryOptions& options) {
  Central c;
  c.name = std::string(name);
  c.options = options;
  // Taken before anything is emitted, so it points at the local header.
  c.offset = written_;
  const bool deflated = options.method == ZipMethod::Deflated && !options.rawMethod;
  const std::string packed = deflated ? Deflate(data) : std::string();
  const std::string_view payload = deflated ? std::string_view(packed) : data;
  c.method = options.rawMethod ? *options.rawMethod : (deflated ? zip::kMethodDeflate : zip::kMethodStore);
  // The CRC covers the uncompressed data, also for a deflated entry. The overrides here change
  // only what the headers say, never the payload.
  c.crc = options.crc.value_or(crcOf(data));
  c.compressedSize = options.compressedSize.value_or(payload.size());
  c.uncompressedSize = options.uncompressedSize.value_or(data.size());

  const uint16_t flags = options.extraFlags | (options.dataDescriptor ? zip::kFlagDataDescriptor : 0) | zip::kFlagUtf8;
  std::string local;
  put32(local, zip::kLocalHeaderSignature);
  put16(local, options.zip64 ? zip::kVersionZip64 : zip::kVersionDefault);
  put16(local, flags);
  put16(local, c.method);
  put16(local, kDosTime);
  put16(local, kDosDate);
  std::string extra;
  if (options.zip64) {
    put16(extra, zip::kZip64ExtraId);
    put16(extra, kZip64LocalExtraLen);
    // The ZIP64 field puts the uncompressed size first, the reverse of the order in the plain
    // headers.
    put64(extra, options.dataDescriptor ? 0 : c.uncompressedSize);
    put64(extra, options.dataDescriptor ? 0 : c.compressedSize);
  }
  if (options.dataDescriptor) {
    put32(local, 0);
    put32(local, options.zip64 ? kUint32Max : 0);
    put32(local, options.zip64 ? kUint32Max : 0);
  } else {
    put32(local, c.crc);
    put32(local, options.zip64 ? kUint32Max : c.compressedSize);
    put32(local, options.zip64 ? kUint32Max : c.uncompressedSize);
  }
  put16(local, c.name.size());
  // 0 without ZIP64, otherwise 20: 4 bytes of id and length, then the 16 of data.
  put16(local, extra.size());
  local += c.name;
  local += extra;
  emit(local);
  emit(payload);
  if (options.dataDescriptor) {
    std::string desc;
    put32(desc, zip::kDataDescriptorSignature);
    put32(desc, c.crc);
    // The sizes are 8 bytes each with ZIP64, making the descriptor 24 bytes long instead of 16.
    if (options.zip64) {
      put64(desc, c.compressedSize);
      put64(desc, c.uncompressedSize);
    } else {
      put32(desc, c.compressedSize);
      put32(desc, c.uncompressedSize);
    }
    emit(desc);
  }
  entries_.push_back(std::move(c));
  return *this;
}

ZipWriter& ZipWriter::AddDirectory(std::string_view name, const ZipEntryOptions& options) {
  ZipEntryOptions o = options;
  // Deflating no data still produces a few bytes; storing keeps the payload empty.
  o.method = ZipMethod::Stored;
  return Add(name, {}, o);
}

ZipWriter& ZipWriter::AddAlias(size_t entry) {
  // Throws std::out_of_range for an unknown index. The copy keeps the offset, so both records
  // point at one local header. Aliases occupy an index too, which later calls must count.
  Central c = entries_.at(entry);
  entries_.push_back(std::move(c));
  return *this;
}

// directoryOffset is where the returned bytes will start in the archive. Changes nothing in the
// writer, so Bytes() can be called again after more entries.
std::string ZipWriter::directoryAndEnd(uint64_t directoryOffset) const {
  std::string dir;
  for (const Central& c : entries_) {
    const ZipEntryOptions& o = c.options;
    const uint16_t flags = o.extraFlags | (o.dataDescriptor ? zip::kFlagDataDescriptor : 0) | zip::kFlagUtf8;
    std::string extra;
    if (o.zip64) {
      put16(extra, zip::kZip64ExtraId);
      put16(extra, kZip64CentralExtraLen);
      put64(extra, c.uncompressedSize);
      put64(extra, c.compressedSize);
      put64(extra, c.offset);
    }
    put32(dir, zip::kCentralHeaderSignature);
    // The maker fills the high byte: Unix (3) gives 0x0300 plus the version.
    put16(dir, (static_cast<uint16_t>(o.maker) << 8) | zip::kVersionZip64);
    put16(dir, o.zip64 ? zip::kVersionZip64 : zip::kVersionDefault);
    put16(dir, flags);
    put16(dir, c.method);
    put16(dir, kDosTime);
    put16(dir, kDosDate);
    put32(dir, c.crc);
    put32(dir, o.zip64 ? kUint32Max : c.compressedSize);
    put32(dir, o.zip64 ? kUint32Max : c.uncompressedSize);
    put16(dir, c.name.size());
    put16(dir, extra.size());
    put16(dir, 0);  // comment length
    put16(dir, 0);  // disk number
    put16(dir, 0);  // internal attributes
    put32(dir, o.externalAttributes);
    put32(dir, o.zip64 ? kUint32Max : c.offset);
    dir += c.name;
    dir += extra;
  }
  const uint64_t count = archive_.entryCount.value_or(entries_.size());
  // Must be read before the end records are appended to the same string, or they would count as
  // directory.
  const uint64_t size = archive_.directorySize.value_or(dir.size());
  const uint64_t offset = archive_.directoryOffset.value_or(directoryOffset);
  const bool z64 = archive_.zip64End;
  if (z64) {
    // Uses the real offset, not the overridden one, so the locator still leads to the ZIP64 record
    // when directoryOffset lies.
    const uint64_t recordOffset = directoryOffset + dir.size();
    put32(dir, zip::kDirectory64EndSignature);
    put64(dir, kDirectory64EndRest);
    put16(dir, zip::kVersionZip64);
    put16(dir, zip::kVersionZip64);
    put32(dir, 0);
    put32(dir, 0);
    // Written twice: entries on this disk, then entries in all. The archive has a single disk, so
    // they agree.
    put64(dir, count);
    put64(dir, count);
    put64(dir, size);
    put64(dir, offset);
    put32(dir, zip::kDirectory64LocatorSignature);
    put32(dir, 0);
    put64(dir, recordOffset);
    put32(dir, 1);
  }
  put32(dir, zip::kDirectoryEndSignature);
  put16(dir, 0);
  put16(dir, 0);
  // All ones in the classic fields send a reader to the ZIP64 record for the values.
  put16(dir, z64 ? kUint16Max : count);
  put16(dir, z64 ? kUint16Max : count);
  put32(dir, z64 ? kUint32Max : size);
  put32(dir, z64 ? kUint32Max : offset);
  put16(dir, archive_.comment.size());
  dir += archive_.comment;
  return dir;
}

std::string ZipWriter::Bytes() const {
  if (file_) throw std::logic_error("Bytes() of a file-backed ZipWriter");
  return body_ + directoryAndEnd(body_.size());
}

void ZipWriter::WriteTo(const std::string& path) const {
  const std::string bytes = Bytes();
  auto f = sys::OpenFile(path, "wb");
  if (!f) throw std::runtime_error(f.error().Text());
  // The result is kept rather than thrown on at once, so the file is closed after a short write
  // too.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f->get()) == bytes.size();
  // Closed here for fclose's answer: it writes what is still buffered.
  if (std::fclose(f->release()) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

void ZipWriter::Finish() {
  if (!file_) throw std::logic_error("Finish() of an in-memory ZipWriter");
  // The directory is built before emit advances written_, so it gets its own start as offset.
  emit(directoryAndEnd(written_));
  // Closed here for fclose's answer: it writes what is still buffered.
  if (std::fclose(file_.release()) != 0) throw std::runtime_error("cannot write " + path_);
}

}  // namespace testsupport
