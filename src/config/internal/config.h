// Inside the settings store: what its tests reach and the program never
// sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace config {

// The store's text for c, without the password's protection: JSON, XOR with
// the store key, Base64.
std::string encodeStore(const Config& c, std::string_view key);
// The record in the store text; nullopt when it cannot be decoded at all.
// An account entry that cannot be decoded is left out, and why goes to
// skipped when given.
std::optional<Config> decodeStore(std::string_view text, std::string_view key,
                                  std::vector<base::Error>* skipped = nullptr);

}  // namespace config

namespace config::internal {

// Called by Save once the temporary file is complete and before it is
// renamed over the store; null in the program. A test's child process
// stops here to be killed at the moment that decides what survives.
extern void (*afterTempWritten)();

}  // namespace config::internal
