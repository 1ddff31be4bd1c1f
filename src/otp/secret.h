// The secret of one-time codes as people bring it from an authenticator's
// set-up: a bare Base32 key, or the otpauth://totp/ URI behind its QR code.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "otp/totp.h"

namespace otp {

// A secret as typed or pasted: an otpauth://totp/ URI (its secret, algorithm,
// digits and period) or a bare Base32 key. No error quotes the secret.
base::Result<Params> ParseSecret(std::string_view text);
// The text that ParseSecret reads back as params: the bare Base32 key when
// every other setting is the default, an otpauth://totp/ URI otherwise.
std::string FormatSecret(const Params& params);

}  // namespace otp
