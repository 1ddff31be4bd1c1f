// HMAC over SHA-1, SHA-256 or SHA-512 (BCrypt on Windows, OpenSSL natively).
#pragma once

#include <string>
#include <string_view>

namespace sys {

enum class HmacKind { kSha1, kSha256, kSha512 };

// The MAC's bytes: 20, 32 or 64 of them.
std::string Hmac(HmacKind kind, std::string_view key, std::string_view message);

}  // namespace sys
