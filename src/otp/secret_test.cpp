/*
 * Feeds ParseSecret bare keys and otpauth URIs, good and bad, and checks that FormatSecret writes
 * text that parses back to equal Params. Most rows are built on one 20-byte key, 32 Base32
 * characters without padding, so they differ only in spelling or settings. Errors are compared as
 * whole texts, which also shows that none of them quotes the key.
 */
#include "otp/secret.h"

#include <gtest/gtest.h>

namespace otp {
namespace {

// The seed of RFC 6238 Appendix B; GEZDGNBVGY3TQOJQ twice in Base32.
const std::string kSeed20 = "12345678901234567890";

// Whole Params are compared, so the bare key must also bring the default settings. The last row
// has a dash right before a line break: both turn into skipped white space.
TEST(Secret, BareBase32) {
  const Params want = Params::Make(kSeed20).value();
  for (const char* text : {
           "  gezd gnbv gy3t qojq gezd gnbv gy3t qojq  ",
           "GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ",  // as some authenticators show it
           "gezdgnbvgy3tqojq\r\ngezdgnbvgy3tqojq\r\n",  // pasted across two lines
           "GEZDGNBV\tGY3TQOJQ\nGEZDGNBV-\nGY3TQOJQ",
       }) {
    SCOPED_TRACE(text);
    auto p = ParseSecret(text);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(*p, want);
    EXPECT_EQ(p->period(), 30);
  }
  // 80 bits is the least accepted.
  EXPECT_TRUE(ParseSecret("GEZDGNBVGY3TQOJQ"));
}

TEST(Secret, OtpauthUris) {
  const std::string key20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // The rows leave out settings to get the defaults, change the case of names and put the secret
  // after another parameter. Escaped spaces and line breaks in the secret are decoded first and
  // then skipped as white space. An empty label is accepted, and 1 and 3600 are the two ends of
  // the period's range.
  const struct {
    std::string uri;
    Algorithm algorithm;
    int digits;
    int64_t period;
  } good[] = {
      {"otpauth://totp/Game:player?secret=" + key20 + "&issuer=Game", Algorithm::kSha1, 6, 30},
      {"OTPAUTH://TOTP/x?SECRET=" + key20 + "&Algorithm=sha256&Digits=8&Period=60", Algorithm::kSha256, 8, 60},
      {"otpauth://totp/a%20b?algorithm=SHA512&secret=gezdgnbvgy3tqojq%20gezdgnbvgy3tqojq", Algorithm::kSha512, 6,
       30},
      {"otpauth://totp/?secret=" + key20 + "&digits=6&period=1&image=https%3A%2F%2Fx", Algorithm::kSha1, 6, 1},
      {"otpauth://totp/x?secret=GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ&period=3600", Algorithm::kSha1, 6, 3600},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ%0D%0AGEZDGNBVGY3TQOJQ", Algorithm::kSha1, 6, 30},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.uri);
    auto p = ParseSecret(c.uri);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->key(), kSeed20);
    EXPECT_EQ(p->algorithm(), c.algorithm);
    EXPECT_EQ(p->digits(), c.digits);
    EXPECT_EQ(p->period(), c.period);
  }
  // The bit counts in the messages are of whole bytes. GEZDGNBVGY3TQOJ= has 15 characters, 75
  // bits, so 9 bytes or 72 bits; GEZDGNBVGY3TQ has 13, 65 bits, so 8 bytes or 64. With 14
  // characters the last group has 6, which fails as Base32 before the key's size is looked at. An
  // underscore, unlike a dash, is not a separator.
  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {"", "the secret is empty"},
      {"   ", "the secret is empty"},
      {"====", "not Base32: wrong padding"},
      {"GEZDGNBVGY3TQO", "not Base32: its length cannot end a group"},
      {"GEZDGNBVGY3TQOJ=", "the secret is too short: 72 bits, at least 80 are needed"},
      {"GEZDGNBV GY3T QOJ1", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"GEZD_GNBV_GY3T_QOJQ", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"GEZD-GNBV-GY3T-QO", "not Base32: its length cannot end a group"},
      {"----", "the secret is empty"},
      {"GEZDGNBV\nGY3TQ", "the secret is too short: 64 bits, at least 80 are needed"},
      {"otpauth://hotp/x?secret=" + key20 + "&counter=0",
       "counter-based (hotp) codes are not supported: the URI must begin with otpauth://totp/"},
      {"otpauth://foo/x?secret=" + key20, "the URI must begin with otpauth://totp/"},
      {"otpauth://totp?secret=" + key20, "the URI must begin with otpauth://totp/"},
      {"otpauth://totp/x", "the URI has no secret"},
      {"otpauth://totp/x?issuer=Game", "the URI has no secret"},
      {"otpauth://totp/x?secret=", "the URI has no secret"},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQ", "the secret is too short: 64 bits, at least 80 are needed"},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJ!", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ%2", "the URI has a broken %-escape"},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ%zz", "the URI has a broken %-escape"},
      {"otpauth://totp/x?secret=" + key20 + "&secret=" + key20, "the URI names secret twice"},
      {"otpauth://totp/x?secret=" + key20 + "&algorithm=MD5", "unsupported algorithm \"MD5\": SHA1, SHA256 or SHA512"},
      {"otpauth://totp/x?secret=" + key20 + "&digits=7", "unsupported digits \"7\": 6 or 8"},
      {"otpauth://totp/x?secret=" + key20 + "&digits=", "unsupported digits \"\": 6 or 8"},
      {"otpauth://totp/x?secret=" + key20 + "&period=0", "unsupported period \"0\": 1 to 3600 seconds"},
      {"otpauth://totp/x?secret=" + key20 + "&period=-30", "unsupported period \"-30\": 1 to 3600 seconds"},
      {"otpauth://totp/x?secret=" + key20 + "&period=%2B30", "unsupported period \"+30\": 1 to 3600 seconds"},
      {"otpauth://totp/x?secret=" + key20 + "&period=3601", "unsupported period \"3601\": 1 to 3600 seconds"},
      {"otpauth://totp/x?secret=" + key20 + "&period=30s", "unsupported period \"30s\": 1 to 3600 seconds"},
      // The key's faults come before the settings'.
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQ&digits=7", "the secret is too short: 64 bits, at least 80 are needed"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto p = ParseSecret(c.text);
    // Asserted first, because error() is only meaningful on a failed result.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.error);
  }
}

TEST(Secret, FormatReadsBackTheSameParams) {
  // All settings are at their defaults, so this one takes the bare-key form.
  const Params plain = Params::Make(kSeed20).value();
  EXPECT_EQ(FormatSecret(plain), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // Every setting differs from its default, which forces the URI form. The 11-byte key is 88 bits:
  // over the minimum, but no multiple of five bytes, so its Base32 has padding that FormatSecret
  // must strip and ParseSecret must do without.
  const Params other = Params::Make("0123456789a", Algorithm::kSha512, 8, 45).value();
  for (const Params& p : {plain, other}) {
    auto back = ParseSecret(FormatSecret(p));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, p);
  }
}

}  // namespace
}  // namespace otp
