/*
 * Implements Digest over Windows' BCrypt. Each object creates its own hash from a provider shared
 * by the whole process, feeds it through Update and finishes it in Final.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cassert>

#include "base/unique.h"
#include "sys/digest.h"

namespace sys {
namespace {

// Algorithm providers are opened once and kept for the process: opening one
// costs far more than a hash.
BCRYPT_ALG_HANDLE provider(DigestKind kind) {
  // A function's static is initialised once even when threads race to the first call.
  static BCRYPT_ALG_HANDLE sha1 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    return h;
  }();
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    return h;
  }();
  return kind == DigestKind::kSha1 ? sha1 : md5;
}

}  // namespace

struct Digest::Impl {
  base::UniquePtr<void, BCryptDestroyHash> hash;  // a BCRYPT_HASH_HANDLE
  ULONG length = 0;
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
  const NTSTATUS st = BCryptCreateHash(provider(kind), impl_->hash.put(), nullptr, 0, nullptr, 0, 0);
  assert(BCRYPT_SUCCESS(st));
  (void)st;
  // BCryptFinishHash wants a buffer of exactly the digest's size: 20 bytes for SHA-1, 16 for MD5.
  impl_->length = kind == DigestKind::kSha1 ? 20 : 16;
}

Digest::~Digest() = default;

void Digest::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // BCryptHashData takes a 32-bit length, so longer input goes in pieces of at most 1 GiB: 2.5
    // GiB takes three calls.
    const ULONG n = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    BCryptHashData(impl_->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

std::string Digest::Final() {
  std::string out(impl_->length, '\0');
  BCryptFinishHash(impl_->hash.get(), reinterpret_cast<PUCHAR>(out.data()), impl_->length, 0);
  return out;
}

}  // namespace sys
