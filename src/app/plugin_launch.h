// Starting the game through the plugin framework: provisioning it under the
// per-user folder, then its injector, with the download's progress in the
// window's status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dalamud/dalamud.h"

namespace kestrune {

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
// injector reported none). Never falls back to a plain start.
base::Result<int> launchThroughPluginFramework(const PluginFramework& framework, const std::string& gameExe,
                                               const std::string& gameFolder, const std::string& argument);

// "Preparing Dalamud: release 34.2 of 75.0 MB (45%)", or without a known
// total "Preparing Dalamud: release 34.2 MB".
std::string progressStatus(std::string_view component, int64_t bytes, std::optional<int64_t> total);

// A status line fed by download progress: the first report of each
// download, its last and otherwise one per kProgressInterval at most.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
class ProgressStatus {
 public:
  ProgressStatus(std::function<void(std::string_view)> show, std::function<std::chrono::steady_clock::time_point()> now)
      : show_(std::move(show)), now_(std::move(now)) {}
  void operator()(std::string_view component, int64_t bytes, std::optional<int64_t> total);

 private:
  std::function<void(std::string_view)> show_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::string component_;
  int64_t lastBytes_ = -1;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace kestrune
