/*
 * Holds the digest helpers that need no platform code: each feeds a Digest and takes its result
 * once.
 */
#include <cstdio>

#include "sys/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "sys/digest.h"

namespace sys {

std::string Sha1(std::string_view bytes) {
  Digest d(DigestKind::kSha1);
  d.Update(bytes);
  return d.Final();
}

std::string Md5(std::string_view bytes) {
  Digest d(DigestKind::kMd5);
  d.Update(bytes);
  return d.Final();
}

base::Result<FileDigest> HashFile(DigestKind kind, std::string_view path) {
  auto file = sys::OpenFile(path, "rb");
  if (!file) return base::Fail(file.error());
  Digest d(kind);
  static constexpr size_t kChunk = 256 * 1024;
  std::string buf(kChunk, '\0');
  FileDigest out;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, kChunk, file->get());
    d.Update(std::string_view(buf.data(), n));
    out.size += n;
    // A short read means the end or an error, told apart below. A file of exactly 256 KiB takes a
    // second pass that reads 0 bytes.
    if (n < kChunk) break;
  }
  if (std::ferror(file->get())) return base::Fail(base::Errorf("read %s: I/O error", path));
  out.hex = base::HexLower(d.Final());
  return out;
}

}  // namespace sys
