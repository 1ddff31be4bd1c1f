// The otpauth URI: otpauth://totp/LABEL?secret=...&algorithm=...&digits=...
// &period=...; other parameters (issuer, image) are passed over.
#include "otp/secret.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "otp/base32.h"

namespace otp {
namespace {

constexpr std::string_view kScheme = "otpauth://";
constexpr std::string_view kTimeBased = "totp";
// How a stored secret with other settings than the defaults is written.
constexpr std::string_view kStoredLabel = "kestrune";

// Base32 as authenticators show it, dashes between its groups
// ("JBSW-Y3DP-...") included; Base32Decode passes over white space, and so
// over the line break of a key pasted across two lines.
base::Result<Params> fromBase32(std::string_view text) {
  // Works on a copy, since the view's characters cannot be changed. Dashes become spaces instead
  // of being removed because the decoder skips those anyway.
  std::string groups(text);
  std::replace(groups.begin(), groups.end(), '-', ' ');
  auto key = Base32Decode(groups);
  if (!key) return base::Fail(key.error());
  // Make fills in the default algorithm, digits and period and refuses a key that is empty or too
  // short. Text of nothing but dashes decodes to an empty key and is refused here.
  return Params::Make(std::move(*key));
}

// Takes these three spellings in any case; nullopt lets the caller word the error with the name it
// was given.
std::optional<Algorithm> algorithmNamed(std::string_view name) {
  if (base::EqualFoldAscii(name, "SHA1")) return Algorithm::kSha1;
  if (base::EqualFoldAscii(name, "SHA256")) return Algorithm::kSha256;
  if (base::EqualFoldAscii(name, "SHA512")) return Algorithm::kSha512;
  return std::nullopt;
}

// The inverse of algorithmNamed, used when a secret is written out. What it returns must stay
// readable there, or a stored URI could not be parsed again.
std::string_view algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kSha256:
      return "SHA256";
    case Algorithm::kSha512:
      return "SHA512";
    case Algorithm::kSha1:
      break;
  }
  return "SHA1";
}

// The caller has already matched kScheme at the start, so that many characters can be cut off
// unseen. Faults are told in a fixed order: the type, broken or repeated parameters, a missing
// secret, the key, then the settings.
base::Result<Params> fromUri(std::string_view uri) {
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
  // Without a slash the type is the whole rest, so totp?secret=... does not match totp and gets
  // the message about the beginning of the URI. A bare totp does match, which is why slash is
  // tested again below.
  const std::string_view type = rest.substr(0, slash);
  if (!base::EqualFoldAscii(type, kTimeBased)) {
    if (base::EqualFoldAscii(type, "hotp")) {
      return base::Fail("counter-based (hotp) codes are not supported: the URI must begin with otpauth://totp/");
    }
    return base::Fail("the URI must begin with otpauth://totp/");
  }
  const size_t question = rest.find('?');
  if (slash == std::string_view::npos || question == std::string_view::npos) {
    return base::Fail("the URI has no secret");
  }
  std::optional<std::string> secret;
  // An optional tells an absent parameter from an empty one: without digits the default holds,
  // while digits= is an unsupported value.
  std::optional<std::string> algorithm, digits, period;
  // Split before decoding, so an escaped & inside a value does not start a new parameter. Values
  // are decoded before their names are looked at, so a broken escape is an error even in a
  // parameter that is otherwise passed over.
  for (std::string_view pair : base::Split(rest.substr(question + 1), '&')) {
    const size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    auto value = base::PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1),
                                     base::PercentSpace::kPlus);
    if (!value) return base::Fail("the URI has a broken %-escape");
    std::optional<std::string>* field = base::EqualFoldAscii(name, "secret")      ? &secret
                                        : base::EqualFoldAscii(name, "algorithm") ? &algorithm
                                        : base::EqualFoldAscii(name, "digits")    ? &digits
                                        : base::EqualFoldAscii(name, "period")    ? &period
                                                                                  : nullptr;
    if (field == nullptr) continue;  // issuer, image and the like
    // A repeated parameter is refused, since either value could be the one meant. The message
    // names the parameter but not its value, which may be the secret.
    if (field->has_value()) return base::Fail(base::Sprintf("the URI names %s twice", std::string(name)));
    *field = std::move(*value);
  }
  if (!secret || base::Trim(*secret, base::kAsciiSpace).empty()) return base::Fail("the URI has no secret");
  // The key's own faults are told before the settings'.
  auto key = fromBase32(*secret);
  if (!key) return key;
  // Starts from the settings Make gave the bare key, so the defaults are not repeated here.
  Algorithm hash = key->algorithm();
  int digitCount = key->digits();
  int64_t seconds = key->period();
  if (algorithm) {
    const auto named = algorithmNamed(*algorithm);
    if (!named) return base::Fail(base::Sprintf("unsupported algorithm %q: SHA1, SHA256 or SHA512", *algorithm));
    hash = *named;
  }
  if (digits) {
    if (*digits != "6" && *digits != "8") return base::Fail(base::Sprintf("unsupported digits %q: 6 or 8", *digits));
    digitCount = *digits == "6" ? 6 : 8;
  }
  if (period) {
    const auto parsed = base::ParseDecimal(*period);
    // The number is looked at only once it has parsed. The sign has a test of its own because +30
    // would otherwise pass as 30, which is in range.
    if (!parsed || *parsed < 1 || *parsed > kMaxPeriod || period->front() == '+') {
      return base::Fail(base::Sprintf("unsupported period %q: 1 to %d seconds", *period, kMaxPeriod));
    }
    seconds = *parsed;
  }
  return Params::Make(key->key(), hash, digitCount, seconds);
}

}  // namespace

base::Result<Params> ParseSecret(std::string_view text) {
  text = base::Trim(text, base::kAsciiSpace);
  if (text.empty()) return base::Fail("the secret is empty");
  // The scheme matches in any case. Any other text is taken for a key, so a web address fails as
  // bad Base32 at its colon.
  if (text.size() >= kScheme.size() && base::EqualFoldAscii(text.substr(0, kScheme.size()), kScheme)) {
    return fromUri(text);
  }
  return fromBase32(text);
}

std::string FormatSecret(const Params& params) {
  // Padding can go because Base32Decode does not need it. What is left is letters and digits only,
  // so the key can stand in a URI without escapes.
  std::string key = Base32Encode(params.key());
  while (!key.empty() && key.back() == '=') key.pop_back();
  if (params.algorithm() == Algorithm::kSha1 && params.digits() == kDefaultDigits &&
      params.period() == kDefaultPeriod) {
    return key;
  }
  // One setting off its default is enough to get here, and then all three are written out, so the
  // text does not lean on the defaults.
  return base::Sprintf("otpauth://totp/%s?secret=%s&algorithm=%s&digits=%d&period=%d", kStoredLabel, key,
                       algorithmName(params.algorithm()), params.digits(), params.period());
}

}  // namespace otp
