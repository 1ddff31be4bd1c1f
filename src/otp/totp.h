// One-time codes: HOTP (RFC 4226) and its time-based form TOTP (RFC 6238),
// and the secret they come from as people paste it: a bare Base32 key or an
// otpauth://totp/ URI.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace otp {

enum class Algorithm { kSha1, kSha256, kSha512 };

// What a code is computed from. key holds the secret's bytes.
struct Params {
  std::string key;
  Algorithm algorithm = Algorithm::kSha1;
  int digits = 6;       // 6 or 8
  int64_t period = 30;  // seconds per time step
  bool operator==(const Params&) const = default;
};

// Shorter secrets are refused: RFC 4226 asks for at least 128 bits and
// allows no fewer than 80.
inline constexpr size_t kMinSecretBits = 80;

// The code for one counter value, with its leading zeros.
std::string Hotp(const Params& params, uint64_t counter);
// The code for the time step holding unixSeconds (seconds since 1970).
std::string Totp(const Params& params, int64_t unixSeconds);
// The code for the system clock's time now.
std::string TotpNow(const Params& params);

// A secret as typed or pasted: an otpauth://totp/ URI (its secret, algorithm,
// digits and period) or a bare Base32 key. No error quotes the secret.
base::Result<Params> ParseSecret(std::string_view text);
// The text that ParseSecret reads back as params: the bare Base32 key when
// every other setting is the default, an otpauth://totp/ URI otherwise.
std::string FormatSecret(const Params& params);

}  // namespace otp
