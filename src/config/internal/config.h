// Inside the settings store: what its tests reach and the program never
// sets.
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

// Called by Save once the temporary file is complete and before it is
// renamed over the store; null in the program. A test's child process
// stops here to be killed at the moment that decides what survives.
extern void (*afterTempWritten)();

}  // namespace config
