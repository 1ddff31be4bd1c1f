#include "dalamud/launch.h"

#include <limits>
#include <memory>
#include <thread>

#include "base/base64.h"
#include "base/format.h"
#include "base/json_read.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/internal/launch.h"
#include "dalamud/log.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/process.h"

namespace dalamud {
namespace {

// Tells the framework which launcher started it.
constexpr std::string_view kLauncherTag = R"({"launcher":"kestrune"})";

// The game's process number from the injector's first line: a JSON object
// whose "pid" is a positive integer.
std::optional<int> decodePid(std::string_view line) {
  auto json = base::ParseJson(line);
  if (!json || !base::RequireObject(*json)) return std::nullopt;
  const nlohmann::json* pid = base::FindMember(*json, "pid");
  if (pid == nullptr || !pid->is_number_integer()) return std::nullopt;
  if (!pid->is_number_unsigned() && pid->get<int64_t>() <= 0) return std::nullopt;
  const auto v = pid->is_number_unsigned() ? pid->get<uint64_t>() : static_cast<uint64_t>(pid->get<int64_t>());
  if (v == 0 || v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(v);
}

// Reads the rest of the stream without looking at it, so that an injector
// that goes on writing never stalls on a full pipe.
void discardRest(const ReadFn& read) {
  char buf[8192];
  for (;;) {
    auto n = read(buf);
    if (!n || *n == 0) return;
  }
}

base::Status exitOutcome(const base::Result<sys::WaitOutcome>& waited) {
  if (!waited) return base::Fail(waited.error());
  const int code = waited->exited ? waited->code : -1;
  if (code != 0) return base::Fail(base::Errorf("exit status %d", code));
  return {};
}

}  // namespace

std::vector<std::string> buildInjectorArgs(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                                           std::string_view logsDir, int language, std::string_view gameArgs) {
  return {
      "launch",
      "--mode=inject",
      "--game=" + std::string(gameExe),
      "--dalamud-working-directory=" + paths.HooksDir,
      "--dalamud-configuration-path=" + base::JoinPath({configDir, "dalamudConfig.json"}),
      "--logpath=" + std::string(logsDir),
      "--dalamud-plugin-directory=" + base::JoinPath({configDir, "installedPlugins"}),
      "--dalamud-asset-directory=" + paths.AssetDir,
      base::Sprintf("--dalamud-client-language=%d", language),
      "--dalamud-delay-initialize=0",
      "--dalamud-tspack-b64=" + base::Base64Encode(kLauncherTag),
      "--",
      std::string(gameArgs),
  };
}

std::vector<std::string> injectorEnvironment(std::vector<std::string> env, std::string_view runtimeDir) {
  std::erase_if(env, [](const std::string& entry) {
    // Windows keeps per-drive folders in entries named "=C:": the name runs
    // to the first "=" after the first character.
    const size_t eq = entry.find('=', 1);
    const std::string_view name = std::string_view(entry).substr(0, eq);
    return base::EqualFoldAscii(name, "DALAMUD_RUNTIME") || base::EqualFoldAscii(name, "DOTNET_ROOT");
  });
  env.push_back("DALAMUD_RUNTIME=" + std::string(runtimeDir));
  env.push_back("DOTNET_ROOT=" + std::string(runtimeDir));
  return env;
}

void readInjectorOutput(const ReadFn& read, base::OnePlace<int>& pids) {
  struct CloseOnExit {
    base::OnePlace<int>& q;
    ~CloseOnExit() { q.Close(); }
  } closer{pids};
  bool first = true;
  auto take = [&](std::string_view line) {
    line = base::Trim(line, base::kAsciiSpace);
    if (line.empty()) return;
    if (first) {
      first = false;
      if (auto pid = decodePid(line)) pids.Put(*pid);
      return;
    }
    logf("%s", line);
  };
  std::string pending;
  char buf[8192];
  for (;;) {
    auto n = read(buf);
    if (!n) return;  // a broken stream gives no last line
    if (*n == 0) break;
    pending.append(buf, *n);
    size_t start = 0;
    for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      if (lf - start > kMaxInjectorLine) {
        pids.Close();
        return discardRest(read);
      }
      take(std::string_view(pending).substr(start, lf - start));
    }
    pending.erase(0, start);
    if (pending.size() > kMaxInjectorLine) {
      pids.Close();
      return discardRest(read);
    }
  }
  take(pending);
}

base::Result<int> launchWith(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                             std::string_view logsDir, int language, std::string_view gameArgs,
                             const LaunchOptions& options) {
  for (const std::string& dir : {base::JoinPath({configDir, "installedPlugins"}), std::string(logsDir)}) {
    if (auto made = sys::MakeDirAll(dir, sys::kSharedDirMode); !made) return base::Fail(made.error());
  }
  sys::ProcessOptions start;
  start.program = paths.Runner;
  start.args = buildInjectorArgs(paths, gameExe, configDir, logsDir, language, gameArgs);
  start.env = injectorEnvironment(sys::Environment(), paths.RuntimeDir);
  start.stdoutMode = sys::Stream::kPipe;
  start.stderrMode = sys::Stream::kInherit;
  logf("launch: %s launch --mode=inject", paths.Runner);
  auto started = sys::StartProcess(start);
  if (!started) return base::Fail(base::Errorf("starting injector: %w", started.error()));

  const std::shared_ptr<sys::Process> injector(std::move(*started));
  if (options.started) options.started(injector->Pid());
  auto pids = std::make_shared<base::OnePlace<int>>();
  auto exits = std::make_shared<base::OnePlace<base::Status>>();
  std::thread reader([injector, pids] {
    readInjectorOutput([&](std::span<char> buf) { return injector->ReadStdout(buf); }, *pids);
  });
  // Once the injector has gone, whatever still holds its output pipe (the
  // game, if it was handed the pipe) must not keep the reader waiting.
  std::thread waiter([injector, exits] {
    auto waited = injector->Wait();
    injector->CancelStdout();
    exits->Put(exitOutcome(waited));
  });

  std::optional<base::Status> outcome = exits->TakeWithin(options.timeout);
  if (!outcome) {
    (void)injector->Terminate();
    // Both tasks end once the injector is gone; they are waited for, so that
    // no handle on it outlives the launch, unless termination did not take.
    if (exits->TakeWithin(kTerminateGrace)) {
      waiter.join();
      reader.join();
    } else {
      waiter.detach();
      reader.detach();
    }
    return base::Fail("injector did not exit within the timeout");
  }
  waiter.join();
  // The pipe is cancelled: the reader ends as soon as it has what the
  // injector wrote before exiting.
  reader.join();
  if (!*outcome) return base::Fail(base::Errorf("injector exited with error: %w", outcome->error()));
  if (auto pid = pids->TryTake()) {
    logf("game started via dalamud injector (pid %d)", *pid);
    return *pid;
  }
  logf("game started via dalamud injector");
  return 0;
}

base::Result<int> Launch(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                         std::string_view logsDir, int language, std::string_view gameArgs) {
  return launchWith(paths, gameExe, configDir, logsDir, language, gameArgs, {});
}

}  // namespace dalamud
