/*
 * Computes a MAC with BCrypt in three steps: create a keyed hash, feed it the message, take the
 * result. The algorithm providers are shared by all calls, while each call has a hash object of
 * its own.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cassert>

#include "base/unique.h"
#include "sys/hmac.h"

namespace sys {
namespace {

// The HMAC flag is what lets Hmac give a key to BCryptCreateHash.
BCRYPT_ALG_HANDLE openHmac(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return h;
}

// Opened once and kept for the process, like the digest providers.
BCRYPT_ALG_HANDLE provider(HmacKind kind) {
  // The first call opens all three, whichever kind it asks for; C++ runs each initialiser once
  // even when threads race here.
  static BCRYPT_ALG_HANDLE sha1 = openHmac(BCRYPT_SHA1_ALGORITHM);
  static BCRYPT_ALG_HANDLE sha256 = openHmac(BCRYPT_SHA256_ALGORITHM);
  static BCRYPT_ALG_HANDLE sha512 = openHmac(BCRYPT_SHA512_ALGORITHM);
  return kind == HmacKind::kSha1 ? sha1 : kind == HmacKind::kSha256 ? sha256 : sha512;
}

// BCryptFinishHash wants an output buffer of exactly the digest's length.
ULONG lengthOf(HmacKind kind) { return kind == HmacKind::kSha1 ? 20 : kind == HmacKind::kSha256 ? 32 : 64; }

}  // namespace

std::string Hmac(HmacKind kind, std::string_view key, std::string_view message) {
  base::UniquePtr<void, BCryptDestroyHash> hash;  // a BCRYPT_HASH_HANDLE
  const NTSTATUS created =
      BCryptCreateHash(provider(kind), hash.put(), nullptr, 0,
                       reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()), 0);
  assert(BCRYPT_SUCCESS(created));
  (void)created;
  BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                 static_cast<ULONG>(message.size()), 0);
  std::string out(lengthOf(kind), '\0');
  BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0);
  return out;
}

}  // namespace sys
