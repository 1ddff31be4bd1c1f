/*
 * Checks the encoder and decoder against the same pairs in both directions, then the decoder's
 * error texts, whose byte positions count from zero.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// RFC 4648 section 10 test vectors.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    auto d = Base64Decode(encoded);
    ASSERT_TRUE(d) << encoded;
    EXPECT_EQ(*d, plain);
  }
}

TEST(Base64, DecodeSkipsLineBreaksAndRequiresPadding) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmE=\n").value_or("?"), "fooba");
  // The position names the byte that breaks the input: the start of the unfinished group in
  // "Zm9vYmE", the "!", the first byte after complete padding, and in "Z===" the first "=", which
  // comes too early.
  const std::pair<const char*, const char*> bad[] = {
      {"Zm9vYmE", "illegal base64 data at input byte 4"},
      {"Zm9v!mFy", "illegal base64 data at input byte 4"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Z===", "illegal base64 data at input byte 1"},
  };
  for (const auto& [text, error] : bad) {
    auto d = Base64Decode(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().Text(), error) << text;
  }
}

}  // namespace
}  // namespace base
