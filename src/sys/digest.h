// Streaming SHA-1 and MD5 (BCrypt on Windows, OpenSSL natively).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sys {

enum class DigestKind { kSha1, kMd5 };

class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(std::string_view bytes);
  // The digest's bytes; the object is spent afterwards.
  std::string Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha1(std::string_view bytes);
std::string Md5(std::string_view bytes);
struct FileDigest {
  uint64_t size = 0;  // the bytes read, so size and digest describe one read
  std::string hex;    // lower-case hexadecimal digest
};

// Streams a file through a digest.
base::Result<FileDigest> HashFile(DigestKind kind, std::string_view path);

}  // namespace sys
