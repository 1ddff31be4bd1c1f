/*
 * Computes the MAC with one OpenSSL call and returns its raw bytes, not hex text.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cassert>

#include "sys/hmac.h"

namespace sys {

std::string Hmac(HmacKind kind, std::string_view key, std::string_view message) {
  const EVP_MD* md = kind == HmacKind::kSha1 ? EVP_sha1() : kind == HmacKind::kSha256 ? EVP_sha256() : EVP_sha512();
  // The buffer fits the largest digest; HMAC puts the real length in n, and only that many bytes
  // are returned, 20 for SHA-1.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A key of length 0 still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const void* keyData = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  const unsigned char* done =
      HMAC(md, keyData, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), out, &n);
  assert(done != nullptr);
  (void)done;
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace sys
