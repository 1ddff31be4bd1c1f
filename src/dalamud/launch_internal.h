// The parts of the injector launch that its tests reach: the argument list,
// the environment, the output reader and its queue, and the time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

// A queue of one place. Put and Close never wait, so a producer can never
// be held up by a consumer that has gone.
template <class T>
class OnePlace {
 public:
  // False when the place is taken or the queue is closed.
  bool Put(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || value_) return false;
      value_ = std::move(value);
    }
    ready_.notify_all();
    return true;
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }
  // The value once there; nullopt when the limit passes or the queue is
  // closed empty first.
  std::optional<T> TakeWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, limit, [&] { return value_.has_value() || closed_; });
    return takeLocked();
  }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

// One read of a stream: bytes read, 0 at its end.
using ReadFn = std::function<base::Result<size_t>(std::span<char>)>;

// Reads the injector's output to its end: the first non-blank line gives the
// game's process number (never logged), later lines are logged. The queue is
// closed on every way out.
void readInjectorOutput(const ReadFn& read, OnePlace<int>& pids);

}  // namespace dalamud
