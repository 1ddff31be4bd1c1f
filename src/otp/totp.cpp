/*
 * Makes one-time codes from a checked key and the time. Params::Make refuses settings the later
 * steps could not work with; TotpNow reads the clock, Totp turns seconds into a step number, and
 * Hotp signs that number and cuts the result to a few digits. Nothing is kept between calls, so
 * equal Params and time give an equal code.
 */
#include "otp/totp.h"

#include <cassert>
#include <chrono>

#include "base/format.h"
#include "sys/hmac.h"

namespace otp {
namespace {

sys::HmacKind hmacKind(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kSha256:
      return sys::HmacKind::kSha256;
    case Algorithm::kSha512:
      return sys::HmacKind::kSha512;
    case Algorithm::kSha1:
      break;
  }
  return sys::HmacKind::kSha1;
}

}  // namespace

base::Result<Params> Params::Make(std::string key, Algorithm algorithm, int digits, int64_t period) {
  // Tested apart from the length so that a missing key gets a message of its own.
  if (key.empty()) return base::Fail("the secret is empty");
  if (key.size() * 8 < kMinSecretBits) {
    return base::Fail(base::Sprintf("the secret is too short: %d bits, at least %d are needed", key.size() * 8,
                                    kMinSecretBits));
  }
  // Hotp relies on this limit: ten to the power of 8 still fits its 32-bit modulus.
  if (digits != 6 && digits != 8) return base::Fail(base::Sprintf("unsupported digits %d: 6 or 8", digits));
  if (period < 1 || period > kMaxPeriod) {
    return base::Fail(base::Sprintf("unsupported period %d: 1 to %d seconds", period, kMaxPeriod));
  }
  return Params(std::move(key), algorithm, digits, period);
}

std::string Hotp(const Params& params, uint64_t counter) {
  assert(!params.key().empty() && "a Params that was moved from");
  std::string message(8, '\0');
  // Writes the counter with its highest byte first, as HOTP requires: 258 ends in the bytes 1 and
  // 2.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<size_t>(i)] = static_cast<char>(counter & 0xFF);
    counter >>= 8;
  }
  const std::string mac = sys::Hmac(hmacKind(params.algorithm()), params.key(), message);
  // Dynamic truncation: the low nibble of the last byte picks four bytes.
  const size_t offset = static_cast<unsigned char>(mac.back()) & 0x0F;
  // The offset is at most 15, so the last byte read is 18, inside even the 20 bytes of SHA-1. The
  // 0x7F mask drops the top bit, and the unsigned casts keep bytes above 127 from spreading their
  // sign.
  const uint32_t binary = (static_cast<uint32_t>(static_cast<unsigned char>(mac[offset]) & 0x7F) << 24) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(mac[offset + 1])) << 16) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(mac[offset + 2])) << 8) |
                          static_cast<uint32_t>(static_cast<unsigned char>(mac[offset + 3]));
  uint32_t modulus = 1;
  for (int i = 0; i < params.digits(); ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Leading zeros belong to the code: with six digits, 4821 becomes 004821.
  if (code.size() < static_cast<size_t>(params.digits())) code.insert(0, params.digits() - code.size(), '0');
  return code;
}

// Division drops the part of a step already passed: with a period of 30, second 59 is step 1 and
// second 60 step 2.
std::string Totp(const Params& params, int64_t unixSeconds) {
  // Steps count from 1970; a clock before that gives step 0.
  const uint64_t step = unixSeconds < 0 ? 0 : static_cast<uint64_t>(unixSeconds / params.period());
  return Hotp(params, step);
}

// Needs the system clock, since both sides must count from the same epoch; a steady clock has no
// fixed start.
std::string TotpNow(const Params& params) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return Totp(params, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace otp
