// The game's encrypted launch argument.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqex {

using LaunchPair = std::pair<std::string, std::string>;

// Standard Base64 with "+" -> "-", "/" -> "_", "=" -> "*".
std::string MangledSeBase64(std::string_view data);
// Doubles every space (the game's plain-text escaping).
std::string escape(std::string_view text);
// The whole "//**sqex0003...**//" argument for a tick value and the launch
// pairs in order. Never fails.
std::string BuildEncrypted(uint32_t tick, const std::vector<LaunchPair>& pairs);

}  // namespace sqex
