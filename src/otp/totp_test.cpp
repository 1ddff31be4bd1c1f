#include "otp/totp.h"

#include <gtest/gtest.h>


namespace otp {
namespace {

Params withKey(std::string key, Algorithm algorithm, int digits) {
  Params p;
  p.key = std::move(key);
  p.algorithm = algorithm;
  p.digits = digits;
  return p;
}

// The seeds of RFC 6238 Appendix B: the ASCII digits repeated to the
// algorithm's block-friendly key length.
const std::string kSeed20 = "12345678901234567890";
const std::string kSeed32 = "12345678901234567890123456789012";
const std::string kSeed64 = "1234567890123456789012345678901234567890123456789012345678901234";

// RFC 6238 Appendix B, all eight digits. The six-digit code of the same
// step is the last six of them (both are the same number modulo a power of
// ten).
TEST(Totp, Rfc6238AppendixB) {
  const struct {
    int64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  } cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const struct {
      Params params;
      std::string code;
    } rows[] = {{withKey(kSeed20, Algorithm::kSha1, 8), c.sha1},
                {withKey(kSeed32, Algorithm::kSha256, 8), c.sha256},
                {withKey(kSeed64, Algorithm::kSha512, 8), c.sha512}};
    for (const auto& row : rows) {
      EXPECT_EQ(Totp(row.params, c.time), row.code);
      Params six = row.params;
      six.digits = 6;
      EXPECT_EQ(Totp(six, c.time), row.code.substr(2));
    }
  }
}

// RFC 4226 Appendix D: HOTP with six digits, counters 0 to 9.
TEST(Totp, Rfc4226AppendixD) {
  const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                         "254676", "287922", "162583", "399871", "520489"};
  const Params params = withKey(kSeed20, Algorithm::kSha1, 6);
  for (uint64_t counter = 0; counter < 10; ++counter) {
    SCOPED_TRACE(counter);
    EXPECT_EQ(Hotp(params, counter), codes[counter]);
  }
}

TEST(Totp, StepFollowsThePeriod) {
  Params params = withKey(kSeed20, Algorithm::kSha1, 8);
  params.period = 60;
  // Step 18518518 at 60 s is the 30 s vector's step at 555555555.
  EXPECT_EQ(Totp(params, 1111111109), Totp(withKey(kSeed20, Algorithm::kSha1, 8), 555555554));
  EXPECT_EQ(Totp(params, 1111111080), Totp(params, 1111111139));
  EXPECT_NE(Totp(params, 1111111139), Totp(params, 1111111140));
}

TEST(Secret, BareBase32) {
  auto p = ParseSecret("  gezd gnbv gy3t qojq gezd gnbv gy3t qojq  ");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, withKey(kSeed20, Algorithm::kSha1, 6));
  EXPECT_EQ(p->period, 30);
  // 80 bits is the least accepted.
  EXPECT_TRUE(ParseSecret("GEZDGNBVGY3TQOJQ"));
}

TEST(Secret, OtpauthUris) {
  const std::string key20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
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
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.uri);
    auto p = ParseSecret(c.uri);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->key, kSeed20);
    EXPECT_EQ(p->algorithm, c.algorithm);
    EXPECT_EQ(p->digits, c.digits);
    EXPECT_EQ(p->period, c.period);
  }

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
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto p = ParseSecret(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.error);
  }
}

TEST(Secret, FormatReadsBackTheSameParams) {
  Params plain = withKey(kSeed20, Algorithm::kSha1, 6);
  EXPECT_EQ(FormatSecret(plain), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  Params other = withKey("0123456789a", Algorithm::kSha512, 8);
  other.period = 45;
  for (const Params& p : {plain, other}) {
    auto back = ParseSecret(FormatSecret(p));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, p);
  }
}

}  // namespace
}  // namespace otp
