/*
 * Seals text with AES-256-GCM under a key kept in a file below the user's config folder. Sealed
 * data is the magic, the nonce, the ciphertext and the tag, in that order, and unsealing takes it
 * apart by the same sizes. Both directions fetch the key through userKey, which reads the file on
 * each call and creates it when it is missing. Data sealed under a lost key file therefore cannot
 * be opened with the new one.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sys/stdio_file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/unique.h"
#include "base/wipe.h"
#include "sys/environment.h"
#include "sys/file.h"
#include "sys/protect.h"

namespace sys {
namespace {

// The magic and the sizes below fix the stored format, so changing one makes data sealed earlier
// unreadable. Empty text seals to 4 + 12 + 0 + 16 = 32 bytes, the shortest input UnprotectData
// accepts.
constexpr std::string_view kMagic = "KSP1";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::string keyFilePath() {
  std::string dir = Getenv("XDG_CONFIG_HOME");
  if (dir.empty()) dir = base::JoinPath({Getenv("HOME"), ".config"});
  return base::JoinPath({dir, "kestrune", "protect.key"});
}

// Creates missing parents first. With only /a present, /a/b/c recurses up to /a, then makes /a/b
// and /a/b/c. EEXIST is fine, as another process may create the folder between stat and mkdir.
base::Status makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (auto s = makeDirs(base::DirName(dir)); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(sys::ErrnoError("mkdir", dir, errno));
  return {};
}

// The per-user key: made once with 0600 permissions, linked into place so that two
// processes racing to make it agree on the first one written.
base::Result<std::string> userKey() {
  // Threads must take turns: the temporary name below differs by process id only, so two threads
  // would write the same file.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string path = keyFilePath();
  if (auto existing = ReadFileAll(path)) {
    if (existing->size() == kKeySize) return existing;
    // A key of the wrong size is not replaced: link() below refuses the existing name, and the
    // second read then reports the damage.
    base::Wipe(*existing);
  }
  if (auto s = makeDirs(base::DirName(path)); !s) return base::Fail(s.error());
  std::string key(kKeySize, '\0');
  base::WipeAtExit wipeKey(key);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) return base::Fail("protect: no random bytes");
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  if (auto written = WritePrivateFile(tmp, key); !written) {
    ::unlink(tmp.c_str());
    return base::Fail(written.error());
  }
  // link() fails when another process got there first; its key then wins.
  if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(sys::ErrnoError("write", path, err));
  }
  ::unlink(tmp.c_str());
  // Read back instead of returning the local key: if link() found a file already there, the key
  // that counts is the other process's.
  auto stored = ReadFileAll(path);
  if (!stored) return base::Fail(stored.error());
  if (stored->size() != kKeySize) {
    base::Wipe(*stored);
    return base::Fail(base::Errorf("protect: key file %s is damaged", path));
  }
  return stored;
}

using CipherCtx = base::UniquePtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

base::Result<std::string> ProtectData(std::string_view plain) {
  auto key = userKey();
  if (!key) return base::Fail(base::Errorf("protect: %w", key.error()));
  base::WipeAtExit wipeKey(*key);
  std::string out(kMagic);
  std::string nonce(kNonceSize, '\0');
  // A nonce must never repeat under one key: without fresh random bytes
  // nothing is sealed.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) {
    return base::Fail("protect: no random bytes");
  }
  out += nonce;
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as the text, so the 16 extra bytes are only spare room. For 6 bytes
  // the buffer has 22, n becomes 6, the final step adds 0, and resize cuts it to 6.
  std::string cipher(plain.size() + 16, '\0');
  int n = 0, total = 0;
  auto u = [](auto* p) { return reinterpret_cast<unsigned char*>(const_cast<char*>(p)); };
  // No nonce length is set, because 12 bytes is OpenSSL's default for GCM; another kNonceSize
  // would need it set explicitly.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key->data()), u(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u(cipher.data()), &n, u(plain.data()), static_cast<int>(plain.size())) != 1) {
    return base::Fail("protect: encryption failed");
  }
  total = n;
  if (EVP_EncryptFinal_ex(ctx.get(), u(cipher.data()) + total, &n) != 1) return base::Fail("protect: encryption failed");
  total += n;
  cipher.resize(total);
  // The tag covers the whole text, so it can be fetched only after the final step.
  std::string tag(kTagSize, '\0');
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data());
  return out + cipher + tag;
}

base::Result<std::string> UnprotectData(std::string_view sealed) {
  // The length check also keeps the subtractions below from wrapping. A sealed 6-byte text has 38
  // bytes: 4 magic, 12 nonce and a body of 22, which splits into 6 of ciphertext and 16 of tag.
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || sealed.substr(0, kMagic.size()) != kMagic) {
    return base::Fail("unprotect: the data is invalid");
  }
  auto key = userKey();
  if (!key) return base::Fail(base::Errorf("unprotect: %w", key.error()));
  base::WipeAtExit wipeKey(*key);
  const std::string_view nonce = sealed.substr(kMagic.size(), kNonceSize);
  const std::string_view body = sealed.substr(kMagic.size() + kNonceSize);
  const std::string_view cipher = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));
  auto u = [](auto* p) { return reinterpret_cast<unsigned char*>(const_cast<char*>(p)); };
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string plain(cipher.size() + 16, '\0');
  // Decryption writes the text before the tag is checked: a refused one
  // must not stay behind.
  struct WipeUnlessReturned {
    std::string& text;
    bool returned = false;
    ~WipeUnlessReturned() {
      if (!returned) base::Wipe(text);
    }
  } refused{plain};
  int n = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key->data()), u(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u(plain.data()), &n, u(cipher.data()), static_cast<int>(cipher.size())) != 1) {
    return base::Fail("unprotect: the data is invalid");
  }
  int total = n;
  // The expected tag must be set before the final step, which does the comparison and fails on a
  // mismatch.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data());
  if (EVP_DecryptFinal_ex(ctx.get(), u(plain.data()) + total, &n) != 1) return base::Fail("unprotect: the data is invalid");
  total += n;
  plain.resize(total);
  // Set only once the tag has matched; each earlier return leaves it false, and the destructor
  // wipes the text.
  refused.returned = true;
  return plain;
}

}  // namespace sys
