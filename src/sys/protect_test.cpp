/*
 * Checks that sealed text comes back whole, does not show its content, and is refused once
 * altered. These tests run on every platform, with the expected message chosen to suit. The rest
 * needs the key file and OpenSSL's generator, so it is built only off Windows.
 */
#include "sys/protect.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "sys/win_error.h"
#else
#include <openssl/rand.h>
#include <sys/stat.h>

#include "base/path.h"
#include "tests/support/temp_dir.h"
#endif

namespace sys {
namespace {

#ifdef _WIN32
const std::string kInvalid = "CryptUnprotectData: " + SystemMessage(ERROR_INVALID_DATA);
#else
const std::string kInvalid = "unprotect: the data is invalid";
#endif

TEST(Protect, RoundTripNeverPlain) {
  const std::string secret = "hunter2 – Grüße";
  auto sealed = ProtectData(secret);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
  auto plain = UnprotectData(*sealed);
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(*plain, secret);
}

TEST(Protect, RefusesForeignOrDamagedData) {
  // These 31 bytes are one short of the native minimum of 32, and they lack the magic as well.
  auto foreign = UnprotectData("not protected at all, just text");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Text(), kInvalid);
  auto sealed = ProtectData("secret");
  ASSERT_TRUE(sealed) << sealed.error().Text();
  // The first byte, and the last one, which belongs to the authentication
  // tag: each alone is enough to refuse.
  for (size_t at : {size_t{0}, sealed->size() - 1}) {
    std::string damaged = *sealed;
    // XOR with a nonzero value always changes the byte. Natively, the first position breaks the
    // magic and the last fails the tag comparison.
    damaged[at] ^= 0x40;
    auto got = UnprotectData(damaged);
    ASSERT_FALSE(got) << "byte " << at;
    EXPECT_EQ(got.error().Text(), kInvalid) << "byte " << at;
  }
}

#ifndef _WIN32
TEST(Protect, KeyIsMadeOwnerOnlyUnderTheConfigFolder) {
  testsupport::TempDir config;
  // Pointing at a fresh folder forces the key and its parent folder to be created by this call.
  testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path());
  ASSERT_TRUE(ProtectData("secret"));
  struct stat st {};
  ASSERT_EQ(::stat(base::JoinPath({config.path(), "kestrune", "protect.key"}).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

// OpenSSL's generator replaced by one that always fails, for one scope.
class NoRandomBytes {
 public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  NoRandomBytes() : old_(RAND_get_rand_method()) { RAND_set_rand_method(&failing_); }
  ~NoRandomBytes() { RAND_set_rand_method(old_); }
#pragma GCC diagnostic pop

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int status() { return 1; }
  // Both functions that deliver bytes fail, while status still reports a seeded generator.
  RAND_METHOD failing_{nullptr, fail, nullptr, nullptr, fail, status};
  const RAND_METHOD* old_;
};

TEST(Protect, NothingIsSealedWithoutFreshRandomBytes) {
  // With the key already stored, the failure below can only come from the nonce. A failure while
  // making the key would carry a second "protect: " in front.
  ASSERT_TRUE(ProtectData("the key exists from here on"));
  NoRandomBytes none;
  auto sealed = ProtectData("secret");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().Text(), "protect: no random bytes");
}
#endif

}  // namespace
}  // namespace sys
