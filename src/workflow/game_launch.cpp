/*
 * Turns a registered session into a running game client. StartGame checks that the executable
 * exists, settles the language number, builds the encrypted argument, and then starts the process
 * itself or hands the same values to the caller's plugin start. Language and region are read from
 * the environment at the time of the call, not cached. The plain start returns the pid without
 * waiting for the game to end.
 */
#include "workflow/game_launch.h"

#include "workflow/internal/game_launch.h"

#include <memory>
#include <thread>

#include "workflow/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "sqex/ticks.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/process.h"

namespace workflow {
namespace {

std::string gameExe(std::string_view folder) { return base::JoinPath({folder, "game", "ffxiv_dx11.exe"}); }

// Starts exe with the one argument; a background waiter owns the process.
base::Result<int> startPlain(const std::string& exe, const std::string& workDir, const std::string& argument) {
  sys::ProcessOptions options;
  options.program = exe;
  options.args = {argument};
  options.workDir = workDir;
  options.stdoutMode = sys::Stream::kDiscard;
  options.stderrMode = sys::Stream::kDiscard;
  logf("launch: %s (cwd %s)", exe, workDir);
  auto started = sys::StartProcess(options);
  if (!started) return base::Fail(started.error());
  // Read before the move below, which takes the process object out of started.
  const int pid = (*started)->Pid();
  // The waiter owns the process and closes its handle when the game ends.
  std::thread([process = std::shared_ptr<sys::Process>(std::move(*started))] { (void)process->Wait(); }).detach();
  return pid;
}

}  // namespace

std::optional<int> environmentLanguage() {
  const std::optional<int64_t> n = base::ParseDecimal(sys::Getenv("FFXIV_LANG"));
  // Checked while still 64 bits wide: 4294967298 is refused here, where a cast to int first would
  // turn it into 2.
  if (!n || *n < 0 || *n > 3) return std::nullopt;
  return static_cast<int>(*n);
}

int langInt(std::optional<int> chosen) {
  // Tests presence, not value, so FFXIV_LANG=0 wins too.
  if (const std::optional<int> env = environmentLanguage()) return *env;
  if (chosen && *chosen >= 0 && *chosen <= 3) return *chosen;
  return 1;
}

int region() {
  const std::optional<int64_t> n = base::ParseDecimal(sys::Getenv("FFXIV_REGION"));
  if (!n || (*n != 1 && *n != 2)) return 1;
  return static_cast<int>(*n);
}

std::string readVer(std::string_view gameFolder) {
  // A missing file reads as empty, like one with nothing but line breaks, and gets the default
  // below.
  std::string v = auth::readTrimmed(base::JoinPath({gameFolder, "game", "ffxivgame.ver"}));
  return v.empty() ? std::string(auth::kBaseVersion) : v;
}

namespace internal {

std::string language(std::optional<int> chosen) { return std::to_string(langInt(chosen)); }

// SYS.Region comes from the login's result, not from region(), which reads the environment.
std::vector<sqex::LaunchPair> launchPairs(uint32_t tick, const auth::Result& result, std::string_view uniqueId,
                                          std::string_view gameFolder, int language) {
  return {
      {"T", std::to_string(tick)},
      {"DEV.DataPathType", "1"},
      {"DEV.MaxEntitledExpansionID", std::to_string(result.MaxExpansion)},
      {"DEV.TestSID", std::string(uniqueId)},
      {"DEV.UseSqPack", "1"},
      {"SYS.Region", std::to_string(result.Region)},
      {"language", std::to_string(language)},
      {"resetConfig", "0"},
      {"ver", readVer(gameFolder)},
  };
}

std::string buildLaunchArgs(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                            int language) {
  // Read once for both uses: a tick of 0x1234ABCD gives 0x12340000 to the encryption, while "T"
  // carries the full 305441741.
  const uint32_t tick = sqex::RawTickCount();
  return sqex::BuildEncrypted(tick & 0xFFFF0000u, launchPairs(tick, result, uniqueId, gameFolder, language));
}

}  // namespace internal

base::Result<int> StartGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                             bool useDalamud, std::optional<int> chosenLanguage, const PluginLaunch& pluginLaunch) {
  const std::string exe = gameExe(gameFolder);
  const std::string workDir = base::JoinPath({gameFolder, "game"});
  if (!sys::StatPath(exe)) {
    logf("game exe not found at %s (is Game folder the one CONTAINING game/?)", exe);
    return base::Fail(base::Errorf("stat %s: %w", exe, base::ErrNotExist));
  }
  // Read once, so the game and the plugin framework agree on it.
  const int language = langInt(chosenLanguage);
  // The tick count is taken here, before any plugin framework download.
  const std::string argument = internal::buildLaunchArgs(result, uniqueId, gameFolder, language);
  // pluginLaunch is not touched on this path, so it may be empty when useDalamud is false.
  if (!useDalamud) return startPlain(exe, workDir, argument);
  return pluginLaunch(exe, std::string(gameFolder), argument, language);
}

}  // namespace workflow
