#include "otp/totp.h"

#include <gtest/gtest.h>

#include <tuple>

namespace otp {
namespace {

Params withKey(std::string key, Algorithm algorithm, int digits, int64_t period = kDefaultPeriod) {
  return Params::Make(std::move(key), algorithm, digits, period).value();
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
      const Params six = withKey(row.params.key(), row.params.algorithm(), 6);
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
  const Params params = withKey(kSeed20, Algorithm::kSha1, 8, 60);
  // Step 18518518 at 60 s is the 30 s vector's step at 555555555.
  EXPECT_EQ(Totp(params, 1111111109), Totp(withKey(kSeed20, Algorithm::kSha1, 8), 555555554));
  EXPECT_EQ(Totp(params, 1111111080), Totp(params, 1111111139));
  EXPECT_NE(Totp(params, 1111111139), Totp(params, 1111111140));
}

// What Make refuses, with the texts a player may see.
TEST(Params, RefusesWhatNoCodeCanComeFrom) {
  const struct {
    std::string key;
    int digits;
    int64_t period;
    const char* error;
  } cases[] = {
      {"", 6, 30, "the secret is empty"},
      {"123456789", 6, 30, "the secret is too short: 72 bits, at least 80 are needed"},
      {kSeed20, 7, 30, "unsupported digits 7: 6 or 8"},
      {kSeed20, 0, 30, "unsupported digits 0: 6 or 8"},
      {kSeed20, 10, 30, "unsupported digits 10: 6 or 8"},
      {kSeed20, 6, 0, "unsupported period 0: 1 to 3600 seconds"},
      {kSeed20, 6, -30, "unsupported period -30: 1 to 3600 seconds"},
      {kSeed20, 8, 3601, "unsupported period 3601: 1 to 3600 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto p = Params::Make(c.key, Algorithm::kSha1, c.digits, c.period);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.error);
  }
  // The edges that are allowed.
  for (const auto& [key, digits, period] : {std::tuple{std::string("1234567890"), 8, int64_t{1}},
                                            std::tuple{kSeed64, 6, int64_t{3600}}}) {
    auto p = Params::Make(key, Algorithm::kSha512, digits, period);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->key(), key);
    EXPECT_EQ(p->algorithm(), Algorithm::kSha512);
    EXPECT_EQ(p->digits(), digits);
    EXPECT_EQ(p->period(), period);
  }
  auto defaults = Params::Make(kSeed20);
  ASSERT_TRUE(defaults) << defaults.error().Text();
  EXPECT_EQ(*defaults, withKey(kSeed20, Algorithm::kSha1, 6));
  EXPECT_EQ(defaults->period(), 30);
}

}  // namespace
}  // namespace otp
