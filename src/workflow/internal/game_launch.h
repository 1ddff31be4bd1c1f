// Inside the game launch: the launch pairs and their encrypted argument,
// apart for their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/game_launch.h"
#include "auth/auth.h"
#include "sqex/args.h"

namespace workflow::internal {

// langInt as text: "0" to "3".
std::string language(std::optional<int> chosen = std::nullopt);
// The nine launch pairs, "T" first carrying the full tick count.
std::vector<sqex::LaunchPair> launchPairs(uint32_t tick, const auth::Result& result, std::string_view uniqueId,
                                          std::string_view gameFolder, int language);
// The encrypted argument: key and checksum from the tick count with its low
// 16 bits cleared.
std::string buildLaunchArgs(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                            int language);

}  // namespace workflow::internal
