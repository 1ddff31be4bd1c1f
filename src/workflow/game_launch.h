// Starting the game client once a session is registered: the launch pairs,
// their encrypted argument, and the plain start; the plugin framework's start
// is handed in by the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/error.h"

namespace workflow {

// FFXIV_LANG as 0 to 3; nullopt when it is unset or anything else.
std::optional<int> environmentLanguage();
// The language number: a valid FFXIV_LANG wins, then the player's stored
// choice when it is 0 to 3, else 1.
int langInt(std::optional<int> chosen = std::nullopt);
// FFXIV_REGION as 1 or 2, 1 for anything else.
int region();
// game\ffxivgame.ver without its trailing line breaks, or the default.
std::string readVer(std::string_view gameFolder);

// The plugin framework's start: (executable path, game folder, argument,
// language number) -> pid.
using PluginLaunch =
    std::function<base::Result<int>(const std::string&, const std::string&, const std::string&, int)>;

// chosenLanguage: the player's stored choice, if any (see langInt). The
// launch pair and the plugin framework get the same number.
base::Result<int> StartGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                             bool useDalamud, std::optional<int> chosenLanguage, const PluginLaunch& pluginLaunch);

}  // namespace workflow
