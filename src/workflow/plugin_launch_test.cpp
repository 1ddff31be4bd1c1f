#include "workflow/plugin_launch.h"

#include "workflow/internal/plugin_launch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/path.h"
#include "logx/logx.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace workflow {
namespace {

using namespace std::chrono_literals;
using internal::ProgressStatus;
using internal::progressStatus;
using testsupport::ScopedEnv;

constexpr int64_t kMiB = 1024 * 1024;

// The "[kestrune]" lines logged since the last take, without the tag.
std::vector<std::string> takeLog() { return testsupport::LogCapture::Of("[kestrune]").Take(); }

TEST(ProgressStatus, TextsAndHowOftenTheyCome) {
  EXPECT_EQ(progressStatus("release", 34 * kMiB + kMiB / 4, 75 * kMiB), "Preparing Dalamud: release 34.2 of 75.0 MB (45%)");
  EXPECT_EQ(progressStatus("assets", kMiB / 2, std::nullopt), "Preparing Dalamud: assets 0.5 MB");
  EXPECT_EQ(progressStatus("runtime", 3 * kMiB, 0), "Preparing Dalamud: runtime 3.0 MB") << "0 announces nothing";
  EXPECT_EQ(progressStatus("release", 75 * kMiB, 75 * kMiB), "Preparing Dalamud: release 75.0 of 75.0 MB (100%)");

  auto clock = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::string> shown;
  ProgressStatus progress([&](std::string_view t) { shown.emplace_back(t); }, [&] { return clock; });
  const struct {
    std::chrono::milliseconds at;
    const char* component;
    int64_t bytes;
    std::optional<int64_t> total;
    bool showsIt;
  } steps[] = {
      {0ms, "release", 0, 10 * kMiB, true},             // a download's first report
      {100ms, "release", kMiB, 10 * kMiB, false},       // too soon
      {240ms, "release", 2 * kMiB, 10 * kMiB, false},   //
      {260ms, "release", 3 * kMiB, 10 * kMiB, true},    // a quarter second on
      {300ms, "release", 10 * kMiB, 10 * kMiB, true},   // its last
      {310ms, "runtime", 0, std::nullopt, true},        // the next download
      {320ms, "runtime", kMiB, std::nullopt, false},    //
      {330ms, "runtime", 0, 2 * kMiB, true},            // the second runtime archive
  };
  for (const auto& s : steps) {
    clock = std::chrono::steady_clock::time_point{} + 1h + s.at;
    const size_t before = shown.size();
    progress(s.component, s.bytes, s.total);
    EXPECT_EQ(shown.size() - before, s.showsIt ? 1u : 0u) << s.at.count() << " ms";
    if (s.showsIt && shown.size() > before) {
      EXPECT_EQ(shown.back(), progressStatus(s.component, s.bytes, s.total));
    }
  }
}

// The path against fakes of the framework: what it shows, passes on,
// logs and returns.
class PluginPath : public ::testing::Test {
 protected:
  PluginPath() {
    dir_.WriteFile(base::JoinPath({"FFXIV", "game", "ffxivgame.ver"}), "2024.07.23.0000.0000\r\n");
    framework_.setUIStatus = [this](std::string_view t) { statuses_.emplace_back(t); };
    framework_.ensure = [this](std::string_view baseDir, std::string_view version,
                               const dalamud::ProgressObserver& progress) -> base::Result<dalamud::Paths> {
      ensured_ = std::string(baseDir) + "|" + std::string(version);
      progress("release", kMiB, 2 * kMiB);
      if (!ensureError_.empty()) return base::Fail(ensureError_);
      return paths_;
    };
    framework_.launch = [this](const dalamud::Paths& p, std::string_view exe, std::string_view config,
                               std::string_view logs, int lang, std::string_view args) -> base::Result<int> {
      launched_ = {p.Runner, std::string(exe), std::string(config), std::string(logs), std::to_string(lang),
                   std::string(args)};
      if (!launchError_.empty()) return base::Fail(launchError_);
      return 4242;
    };
    takeLog();
  }
  base::Result<int> run() {
    return LaunchThroughPluginFramework(framework_, "C:\\FFXIV\\game\\ffxiv_dx11.exe", dir_.Join("FFXIV"), "//**arg**//",
                                        2);
  }

  testsupport::TempDir dir_;
  ScopedEnv appData_{"AppData", dir_.Join("Roaming")};
  PluginFramework framework_;
  dalamud::Paths paths_{"runner.exe", "hooks", "runtime", "assets", {}};
  std::string ensureError_, launchError_;
  std::vector<std::string> statuses_;
  std::string ensured_;
  std::vector<std::string> launched_;
};

TEST_F(PluginPath, ProvisionsThenStartsTheInjector) {
  auto pid = run();
  ASSERT_TRUE(pid) << pid.error().Text();
  EXPECT_EQ(*pid, 4242);
  const std::string base = base::JoinPath({dir_.Join("Roaming"), "kestrune", "dalamud"});
  EXPECT_EQ(dalamudBaseDir(), base);
  EXPECT_EQ(ensured_, base + "|2024.07.23.0000.0000");
  EXPECT_EQ(launched_, (std::vector<std::string>{"runner.exe", "C:\\FFXIV\\game\\ffxiv_dx11.exe",
                                                 base::JoinPath({base, "config"}), base::JoinPath({base, "logs"}), "2",
                                                 "//**arg**//"}));
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Preparing Dalamud (first run downloads ~150 MB)...",
                                                 "Preparing Dalamud: release 1.0 of 2.0 MB (50%)",
                                                 "Starting game with Dalamud..."}));
  EXPECT_EQ(takeLog(), std::vector<std::string>{});
}

TEST_F(PluginPath, FailuresCancelTheLaunch) {
  ensureError_ = "fetching version info: status 500";
  auto pid = run();
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Text(), "Dalamud failed to prepare (fetching version info: status 500); launch cancelled. "
                                "Fix the issue or turn Dalamud off.");
  EXPECT_EQ(takeLog(), std::vector<std::string>{
                                       "dalamud unavailable: fetching version info: status 500; cancelling launch"});
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(statuses_.back(), "Preparing Dalamud: release 1.0 of 2.0 MB (50%)");

  ensureError_.clear();
  launchError_ = "injector did not exit within the timeout";
  pid = run();
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Text(), "Dalamud injector failed (injector did not exit within the timeout); launch "
                                "cancelled. Fix the issue or turn Dalamud off.");
  EXPECT_EQ(takeLog(),
            std::vector<std::string>{"dalamud launch failed: injector did not exit within the timeout; cancelling launch"});
}

TEST_F(PluginPath, WithoutAppDataNothingIsProvisionedOrRun) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv unset("AppData", value);
    EXPECT_EQ(dalamudBaseDir(), "");
    auto pid = run();
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().Text(), "Dalamud failed to prepare (AppData is not set, so there is no per-user folder for "
                                  "the plugin framework); launch cancelled. Fix the issue or turn Dalamud off.");
    EXPECT_TRUE(ensured_.empty()) << "nothing relative to the working folder";
    EXPECT_TRUE(launched_.empty());
  }
}

}  // namespace
}  // namespace workflow
