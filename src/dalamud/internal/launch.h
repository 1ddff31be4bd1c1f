// The parts of the injector launch that its tests reach: the argument list,
// the environment, the output reader and its queue, and the time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/one_place.h"
#include "dalamud/launch.h"

namespace dalamud {

// The injector starts the game and exits; a minute covers a slow machine.
inline constexpr std::chrono::seconds kInjectorTimeout{60};
// After a forced termination the process is gone at once; this only keeps a
// termination that did not take from holding the launch forever.
inline constexpr std::chrono::seconds kTerminateGrace{10};
// Longest injector output line, line feed not counted.
inline constexpr size_t kMaxInjectorLine = 65536;

struct LaunchOptions {
  // How long the injector may run: kInjectorTimeout, shorter in tests.
  std::chrono::milliseconds timeout = kInjectorTimeout;
  // Told the injector's process number once it runs; tests only.
  std::function<void(int pid)> started;
};

base::Result<int> launchWith(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                             std::string_view logsDir, int language, std::string_view gameArgs,
                             const LaunchOptions& options);

// The injector's 13 arguments, each one argument whatever it holds.
std::vector<std::string> buildInjectorArgs(const Paths& paths, std::string_view gameExe, std::string_view configDir,
                                           std::string_view logsDir, int language, std::string_view gameArgs);

// env ("NAME=value" entries) without any DALAMUD_RUNTIME or DOTNET_ROOT in
// whatever letter case, then both set to runtimeDir.
std::vector<std::string> injectorEnvironment(std::vector<std::string> env, std::string_view runtimeDir);

// One read of a stream: bytes read, 0 at its end.
using ReadFn = std::function<base::Result<size_t>(std::span<char>)>;

// Reads the injector's output to its end: the first non-blank line gives the
// game's process number (never logged), later lines are logged. The queue is
// closed on every way out.
void readInjectorOutput(const ReadFn& read, base::OnePlace<int>& pids);

}  // namespace dalamud
