// Starting the game through the framework's injector.
#pragma once

#include <string_view>

#include "base/error.h"
#include "dalamud/dalamud.h"

namespace dalamud {

// Starts the injector for the game and waits for it (at most 60 s); the
// game's process number, or 0 when the injector reported none.
base::Result<int> Launch(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                         std::string_view logsDir, int language, std::string_view gameArgs);

}  // namespace dalamud
