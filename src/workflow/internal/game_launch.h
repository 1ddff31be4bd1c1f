// Inside the game launch: the launch pairs and their encrypted argument,
// apart for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/game_launch.h"
#include "auth/auth.h"
#include "sqex/args.h"

namespace workflow::internal {

// FFXIV_LANG as "0" to "3", "1" for anything else.
std::string language();
// The nine launch pairs, "T" first carrying the full tick count.
std::vector<sqex::LaunchPair> launchPairs(uint32_t tick, const auth::Result& result, std::string_view uniqueId,
                                          std::string_view gameFolder);
// The encrypted argument: key and checksum from the tick count with its low
// 16 bits cleared.
std::string buildLaunchArgs(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder);

}  // namespace workflow::internal
