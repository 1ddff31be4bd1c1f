// Inside the settings store: the store text without the file around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace config {

// The store's text for c, without the password's protection: JSON, XOR with
// the store key, Base64.
std::string encodeStore(const Config& c, std::string_view key);
// The record in the store text; nullopt when it cannot be decoded.
std::optional<Config> decodeStore(std::string_view text, std::string_view key);

}  // namespace config
