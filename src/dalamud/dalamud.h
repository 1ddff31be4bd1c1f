// The plugin framework: provisioning a current, intact copy of its release,
// the .NET runtime it runs on and its asset bundle, and starting the game
// through its injector.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dalamud {

// The service's description of the current release.
struct VersionInfo {
  std::string AssemblyVersion;
  std::string RuntimeVersion;
  bool RuntimeRequired = false;
  std::string SupportedGameVer;
  std::string DownloadUrl;
};

// Where a provisioned framework lives.
struct Paths {
  std::string Runner;      // HooksDir\Dalamud.Injector.exe
  std::string HooksDir;    // <base>\hooks\<AssemblyVersion>
  std::string RuntimeDir;  // <base>\runtime, set even when no runtime was required
  std::string AssetDir;    // <base>\assets\<asset version>
  VersionInfo Version;
};

// Wrapped by the error of a release that does not support the installed game.
extern const base::Error ErrUnsupportedGameVersion;

// Progress of one archive download: bytes so far and the announced total
// (nullopt when the answer announced none). Called at most a few times a
// second and once at the end; it only observes.
using DownloadObserver = std::function<void(int64_t bytesSoFar, std::optional<int64_t> total)>;
// The same for a whole provisioning run; component is "release", "runtime"
// or "assets".
using ProgressObserver =
    std::function<void(std::string_view component, int64_t bytesSoFar, std::optional<int64_t> total)>;

struct EnsureOptions {
  // The framework service's origin; empty means the build setting.
  std::string origin;
  // Told about every archive download; may be empty.
  ProgressObserver progress;
};

// Makes sure the framework under baseDir is current and intact for the game
// version gameVersion, and says where it is.
base::Result<Paths> Ensure(std::string_view baseDir, std::string_view gameVersion, const EnsureOptions& options = {});

}  // namespace dalamud
