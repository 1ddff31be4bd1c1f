// One-time code secrets as pasted: Base32 and percent-coding round trips, a
// parsed secret writes back to text that parses to the same settings, and
// codes always have the digits asked for.
#include "base/strings.h"
#include "fuzz/fuzz.h"
#include "otp/base32.h"
#include "otp/secret.h"
#include "otp/totp.h"

namespace fuzz {

std::vector<std::string> Seeds() {
  // The last seed is given its length, 24, because it holds a NUL that would otherwise end the
  // string after "totp/".
  return {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
          "gezd gnbv gy3t qojq====",
          "MZXW6YQ=",
          "otpauth://totp/Game:p?secret=GEZDGNBVGY3TQOJQ&issuer=Game&algorithm=SHA256&digits=8&period=60",
          "otpauth://hotp/x?secret=GEZDGNBVGY3TQOJQ",
          "otpauth://totp/x?secret=GEZD%20GNBVGY3TQOJQ&period=%2B1",
          "GEZD-GNBV-GY3T-QOJQ\r\nGEZD-GNBV",
          std::string("otpauth://totp/\0?secret=", 24)};
}

void One(std::string_view data) {
  // The bytes are compared, not the text, since the pasted spelling may differ from what the
  // encoder writes for the same bytes.
  if (auto bytes = otp::Base32Decode(data)) {
    auto back = otp::Base32Decode(otp::Base32Encode(*bytes));
    Check(back.has_value() && *back == *bytes, "decoded bytes do not survive a second round");
  }
  // The other direction takes any bytes as raw data, so decoding may not fail here, not even for
  // an empty input.
  auto same = otp::Base32Decode(otp::Base32Encode(data));
  Check(same.has_value() && *same == data, "bytes do not survive Base32 encoding and decoding");

  // Both calls get the same space style, because text written in one style need not read back in
  // the other.
  for (const auto space : {base::PercentSpace::kEncoded, base::PercentSpace::kPlus}) {
    auto decoded = base::PercentDecode(base::PercentEncode(data, space), space);
    Check(decoded.has_value() && *decoded == data, "bytes do not survive percent-encoding and decoding");
  }

  if (auto params = otp::ParseSecret(data)) {
    Check(params->key().size() * 8 >= otp::kMinSecretBits, "a short secret was accepted");
    auto again = otp::ParseSecret(otp::FormatSecret(*params));
    Check(again.has_value() && *again == *params, "a parsed secret does not survive being written back");
    // A fixed time keeps a finding repeatable. The length check also means leading zeros must
    // stay: a value of 42 with six digits has to come out as 000042.
    const std::string code = otp::Totp(*params, 1111111109);
    Check(code.size() == static_cast<size_t>(params->digits()), "a code has the wrong number of digits");
  }
}

}  // namespace fuzz
