#include "workflow/plugin_launch.h"

#include "workflow/internal/plugin_launch.h"

#include <algorithm>

#include "workflow/game_launch.h"
#include "workflow/log.h"
#include "base/format.h"
#include "base/path.h"
#include "sys/environment.h"

namespace workflow {
namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

// Tenths of a megabyte, rounded down, as "34.2".
std::string megabytes(int64_t bytes) {
  const int64_t tenths = std::max<int64_t>(bytes, 0) * 10 / kMegabyte;
  return base::Sprintf("%d.%d", tenths / 10, tenths % 10);
}

}  // namespace

std::string dalamudBaseDir() {
  const std::string appData = sys::Getenv("AppData");
  if (appData.empty()) return "";
  return base::JoinPath({appData, "kestrune", "dalamud"});
}

namespace internal {

std::string progressStatus(std::string_view component, int64_t bytes, std::optional<int64_t> total) {
  if (!total || *total <= 0) return base::Sprintf("Preparing Dalamud: %s %s MB", component, megabytes(bytes));
  const int64_t percent = std::clamp<int64_t>(bytes, 0, *total) * 100 / *total;
  return base::Sprintf("Preparing Dalamud: %s %s of %s MB (%d%%)", component, megabytes(bytes), megabytes(*total),
                       percent);
}

void ProgressStatus::operator()(std::string_view component, int64_t bytes, std::optional<int64_t> total) {
  const auto now = now_();
  // A new download starts at fewer bytes than the last one reached.
  const bool fresh = component != component_ || bytes < lastBytes_;
  const bool done = total && bytes >= *total;
  component_ = component;
  lastBytes_ = bytes;
  if (!fresh && !done && last_ && now - *last_ < kProgressInterval) return;
  last_ = now;
  show_(progressStatus(component, bytes, total));
}

}  // namespace internal

base::Result<int> LaunchThroughPluginFramework(const PluginFramework& framework, const std::string& gameExe,
                                               const std::string& gameFolder, const std::string& argument,
                                               int language) {
  const std::string base = dalamudBaseDir();
  framework.setUIStatus("Preparing Dalamud (first run downloads ~150 MB)...");
  // Without the per-user folder the framework would be looked for, and its
  // injector run, relative to whatever folder the launcher was started in.
  auto paths = base.empty() ? base::Result<dalamud::Paths>(base::Fail(
                                  "AppData is not set, so there is no per-user folder for the plugin framework"))
                            : framework.ensure(base, readVer(gameFolder),
                                               internal::ProgressStatus(framework.setUIStatus, framework.now));
  if (!paths) {
    logf("dalamud unavailable: %v; cancelling launch", paths.error());
    return base::Fail(base::Errorf(
        "Dalamud failed to prepare (%v); launch cancelled. Fix the issue or turn Dalamud off.", paths.error()));
  }
  framework.setUIStatus("Starting game with Dalamud...");
  auto pid = framework.launch(*paths, gameExe, base::JoinPath({base, "config"}), base::JoinPath({base, "logs"}),
                              language, argument);
  if (!pid) {
    logf("dalamud launch failed: %v; cancelling launch", pid.error());
    return base::Fail(base::Errorf(
        "Dalamud injector failed (%v); launch cancelled. Fix the issue or turn Dalamud off.", pid.error()));
  }
  return *pid;
}

}  // namespace workflow
