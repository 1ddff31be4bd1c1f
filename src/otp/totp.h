// One-time codes: HOTP (RFC 4226) and its time-based form TOTP (RFC 6238).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace otp {

enum class Algorithm { kSha1, kSha256, kSha512 };

// What authenticators make unless told otherwise.
inline constexpr int kDefaultDigits = 6;
inline constexpr int64_t kDefaultPeriod = 30;
inline constexpr int64_t kMaxPeriod = 3600;
// Shorter secrets are refused: RFC 4226 asks for at least 128 bits and
// allows no fewer than 80.
inline constexpr size_t kMinSecretBits = 80;

// What a code is computed from: a key of at least kMinSecretBits, 6 or 8
// digits, a period of 1 to kMaxPeriod seconds. Only Make builds one, so a
// code can always be computed from it.
class Params {
 public:
  // key holds the secret's bytes. The errors never quote the key.
  static base::Result<Params> Make(std::string key, Algorithm algorithm = Algorithm::kSha1,
                                   int digits = kDefaultDigits, int64_t period = kDefaultPeriod);

  const std::string& key() const { return key_; }
  Algorithm algorithm() const { return algorithm_; }
  int digits() const { return digits_; }
  int64_t period() const { return period_; }  // seconds per time step

  bool operator==(const Params&) const = default;

 private:
  Params(std::string key, Algorithm algorithm, int digits, int64_t period)
      : key_(std::move(key)), algorithm_(algorithm), digits_(digits), period_(period) {}

  std::string key_;
  Algorithm algorithm_;
  int digits_;
  int64_t period_;
};

// The code for one counter value, with its leading zeros.
std::string Hotp(const Params& params, uint64_t counter);
// The code for the time step holding unixSeconds (seconds since 1970).
std::string Totp(const Params& params, int64_t unixSeconds);
// The code for the system clock's time now.
std::string TotpNow(const Params& params);

}  // namespace otp
