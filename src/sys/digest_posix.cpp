/*
 * Implements Digest over OpenSSL's EVP interface: the constructor starts the context, Update feeds
 * it and Final closes it.
 */
#include <openssl/evp.h>

#include <cassert>

#include "base/unique.h"
#include "sys/digest.h"

namespace sys {

struct Digest::Impl {
  base::UniquePtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx{EVP_MD_CTX_new()};
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
  assert(impl_->ctx);
  const int ok = EVP_DigestInit_ex(impl_->ctx.get(), kind == DigestKind::kSha1 ? EVP_sha1() : EVP_md5(), nullptr);
  assert(ok == 1);
  (void)ok;
}

Digest::~Digest() = default;

void Digest::Update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
}

std::string Digest::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out, &n);
  // The length is passed because digest bytes may include zeros; n is 20 for SHA-1 and 16 for MD5.
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace sys
