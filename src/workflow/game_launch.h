// Starting the game client once a session is registered: the launch pairs,
// their encrypted argument, and the plain start; the plugin framework's start
// is handed in by the caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/error.h"

namespace workflow {

// FFXIV_LANG as 0 to 3, 1 for anything else.
int langInt();
// FFXIV_REGION as 1 or 2, 1 for anything else.
int region();
// game\ffxivgame.ver without its trailing line breaks, or the default.
std::string readVer(std::string_view gameFolder);

// The plugin framework's start: (executable path, game folder, argument) -> pid.
using PluginLaunch = std::function<base::Result<int>(const std::string&, const std::string&, const std::string&)>;

base::Result<int> StartGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                             bool useDalamud, const PluginLaunch& pluginLaunch);

}  // namespace workflow
