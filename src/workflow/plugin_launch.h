// Starting the game through the plugin framework: provisioning it under the
// per-user folder, then its injector, with the download's progress in the
// window's status line.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dalamud/dalamud.h"

namespace workflow {

// %AppData%\kestrune\dalamud, or "" when AppData is unset or empty.
std::string dalamudBaseDir();

// What the path works with; the program hands in the window and the real
// framework, tests their fakes.
struct PluginFramework {
  std::function<void(std::string_view text)> setUIStatus;
  std::function<base::Result<dalamud::Paths>(std::string_view baseDir, std::string_view gameVersion,
                                             const dalamud::ProgressObserver& progress)>
      ensure;
  std::function<base::Result<int>(const dalamud::Paths& paths, std::string_view gameExe, std::string_view configDir,
                                  std::string_view logsDir, int language, std::string_view gameArgs)>
      launch;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The plugin-framework path of the game launch -> the game's pid (0 when the
// injector reported none). Never falls back to a plain start. language: the
// game's language number (langInt), for the framework's own texts.
base::Result<int> LaunchThroughPluginFramework(const PluginFramework& framework, const std::string& gameExe,
                                               const std::string& gameFolder, const std::string& argument,
                                               int language);

}  // namespace workflow
