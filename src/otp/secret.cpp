// The secret as people bring it from an authenticator's set-up: a bare
// Base32 key, or the otpauth://totp/LABEL?secret=...&algorithm=...&digits=...
// &period=... URI behind its QR code.
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "otp/base32.h"
#include "otp/totp.h"

namespace otp {
namespace {

constexpr std::string_view kScheme = "otpauth://";
constexpr std::string_view kTimeBased = "totp";
constexpr int64_t kMaxPeriod = 3600;
// How a stored secret with other settings than the defaults is written.
constexpr std::string_view kStoredLabel = "kestrune";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded, "+" as a blank (as form encoding writes one).
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      if (i + 2 >= s.size()) return std::nullopt;
      const int high = hexValue(s[i + 1]);
      const int low = hexValue(s[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

base::Result<Params> fromBase32(std::string_view text) {
  auto key = Base32Decode(text);
  if (!key) return base::Fail(key.error());
  if (key->empty()) return base::Fail("the secret is empty");
  if (key->size() * 8 < kMinSecretBits) {
    return base::Fail(base::Sprintf("the secret is too short: %d bits, at least %d are needed", key->size() * 8,
                                    kMinSecretBits));
  }
  Params params;
  params.key = std::move(*key);
  return params;
}

std::optional<Algorithm> algorithmNamed(std::string_view name) {
  if (base::EqualFoldAscii(name, "SHA1")) return Algorithm::kSha1;
  if (base::EqualFoldAscii(name, "SHA256")) return Algorithm::kSha256;
  if (base::EqualFoldAscii(name, "SHA512")) return Algorithm::kSha512;
  return std::nullopt;
}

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

base::Result<Params> fromUri(std::string_view uri) {
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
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
  std::optional<std::string> algorithm, digits, period;
  for (std::string_view pair : base::Split(rest.substr(question + 1), '&')) {
    const size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!value) return base::Fail("the URI has a broken %-escape");
    std::optional<std::string>* field = base::EqualFoldAscii(name, "secret")      ? &secret
                                        : base::EqualFoldAscii(name, "algorithm") ? &algorithm
                                        : base::EqualFoldAscii(name, "digits")    ? &digits
                                        : base::EqualFoldAscii(name, "period")    ? &period
                                                                                  : nullptr;
    if (field == nullptr) continue;  // issuer, image and the like
    if (field->has_value()) return base::Fail(base::Sprintf("the URI names %s twice", std::string(name)));
    *field = std::move(*value);
  }
  if (!secret || trim(*secret).empty()) return base::Fail("the URI has no secret");
  auto params = fromBase32(*secret);
  if (!params) return params;
  if (algorithm) {
    const auto named = algorithmNamed(*algorithm);
    if (!named) return base::Fail(base::Sprintf("unsupported algorithm %q: SHA1, SHA256 or SHA512", *algorithm));
    params->algorithm = *named;
  }
  if (digits) {
    if (*digits != "6" && *digits != "8") return base::Fail(base::Sprintf("unsupported digits %q: 6 or 8", *digits));
    params->digits = *digits == "6" ? 6 : 8;
  }
  if (period) {
    const auto seconds = base::ParseDecimal(*period);
    if (!seconds || *seconds < 1 || *seconds > kMaxPeriod || period->front() == '+') {
      return base::Fail(base::Sprintf("unsupported period %q: 1 to %d seconds", *period, kMaxPeriod));
    }
    params->period = *seconds;
  }
  return params;
}

}  // namespace

base::Result<Params> ParseSecret(std::string_view text) {
  text = trim(text);
  if (text.empty()) return base::Fail("the secret is empty");
  if (text.size() >= kScheme.size() && base::EqualFoldAscii(text.substr(0, kScheme.size()), kScheme)) {
    return fromUri(text);
  }
  return fromBase32(text);
}

std::string FormatSecret(const Params& params) {
  std::string key = Base32Encode(params.key);
  while (!key.empty() && key.back() == '=') key.pop_back();
  if (params.algorithm == Algorithm::kSha1 && params.digits == 6 && params.period == 30) return key;
  return base::Sprintf("otpauth://totp/%s?secret=%s&algorithm=%s&digits=%d&period=%d", kStoredLabel, key,
                       algorithmName(params.algorithm), params.digits, params.period);
}

}  // namespace otp
