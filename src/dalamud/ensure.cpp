/*
 * Brings a Dalamud installation under a base directory up to the release the service currently
 * names, and returns where its parts lie. Ensure first clears leftovers, then fetches and checks
 * the version answer, and compares the game version before it installs hooks, runtime and assets
 * in that order. The first failure ends the run, and parts installed before it stay. The version
 * strings become directory names, so getVersionInfo must reject bad ones before a path is built
 * from them.
 */
#include <algorithm>

#include "build_settings.h"
#include "base/format.h"
#include "base/json_read.h"
#include "base/path.h"
#include "dalamud/dalamud.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/dirs.h"

namespace dalamud {
namespace {

// The version answer is a few hundred bytes; this only bounds memory.
constexpr size_t kMaxVersionAnswer = 1 << 20;

// Versions name directories that get removed and replaced: each must stay
// one plain element under its parent, and name on Windows the folder it
// names here. Windows would trim "1.0.0." to "1.0.0" (another version's
// folder) and open "nul" as a device.
bool plainElement(std::string_view s) {
  if (s.empty() || s == "." || s == ".." || base::HasTrimmedEnd(s) || base::IsDeviceName(s)) return false;
  // The cast matters where char is signed: bytes of non-ASCII text would be negative there and
  // count as control characters.
  return std::ranges::none_of(s, [](char c) {
    return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

// Without a progress callback the result is an empty function. Otherwise the lambda owns copies of
// the callback and the name, so it may outlive both this Run and the text behind the view.
DownloadObserver Run::observerFor(std::string_view component) const {
  if (!progress) return {};
  return [progress = progress, component = std::string(component)](int64_t bytes, std::optional<int64_t> total) {
    progress(component, bytes, total);
  };
}

// Refuses a step down from https: an https origin may not send the client to a plain http archive,
// while an http origin, such as a local test server, may name either.
base::Status Run::allowArchive(std::string_view url) const {
  auto startsWithFold = [](std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::ranges::equal(s.substr(0, prefix.size()), prefix, [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  if (startsWithFold(origin, "https://") && !startsWithFold(url, "https://")) {
    return base::Fail(base::Errorf("refusing archive URL without https: %s", url));
  }
  return {};
}

std::unique_ptr<net::Client> newClient() {
  return net::NewClient({.timeout = build::RequestLimit(kRequestTimeout, build::kProvisionLimitMs),
                         .stallLimit = build::RequestLimit(kStallLimit, build::kProvisionLimitMs)});
}

base::Result<VersionInfo> getVersionInfo(const Run& run) {
  auto response = run.client.Do({.method = "GET", .url = run.url(kVersionInfoPath)});
  if (!response) return base::Fail(response.error());
  if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));
  auto body = response->ReadAll(kMaxVersionAnswer);
  // Released before the result is looked at, so a failed read lets go of it as well.
  response->body.reset();
  if (!body) return base::Fail(body.error());
  auto json = base::DecodeFirstJson(*body);
  if (!json) return base::Fail(json.error());
  if (auto st = base::RequireObject(*json); !st) return base::Fail(st.error());
  VersionInfo info;
  // A member that is absent leaves its field empty and is no error here; one of the wrong kind is.
  // The check for incomplete info below then catches the two that cannot be empty.
  for (auto [key, field] : {std::pair{"assemblyVersion", &info.AssemblyVersion},
                            std::pair{"runtimeVersion", &info.RuntimeVersion},
                            std::pair{"supportedGameVer", &info.SupportedGameVer},
                            std::pair{"downloadUrl", &info.DownloadUrl}}) {
    auto value = base::ReadString(*json, key);
    if (!value) return base::Fail(value.error());
    *field = std::move(*value);
  }
  auto required = base::ReadBool(*json, "runtimeRequired");
  // has_value() asks whether the read succeeded; the flag itself may well be false.
  if (!required.has_value()) return base::Fail(required.error());
  info.RuntimeRequired = *required;
  if (info.AssemblyVersion.empty() || info.DownloadUrl.empty()) return base::Fail("incomplete version info");
  if (!plainElement(info.AssemblyVersion)) {
    return base::Fail(base::Errorf("invalid assemblyVersion %q", info.AssemblyVersion));
  }
  if (!info.RuntimeVersion.empty() && !plainElement(info.RuntimeVersion)) {
    return base::Fail(base::Errorf("invalid runtimeVersion %q", info.RuntimeVersion));
  }
  return info;
}

base::Result<Paths> Ensure(std::string_view baseDir, std::string_view gameVersion, const EnsureOptions& options) {
  removeStaleArchives();
  sweepAsides(baseDir);
  auto client = newClient();
  const Run run{*client, options.origin.empty() ? std::string(build::kDalamudOrigin) : options.origin,
                options.progress};
  auto info = getVersionInfo(run);
  if (!info) return base::Fail(base::Errorf("fetching version info: %w", info.error()));
  logf("release %s (game %s), runtime %s required=%v", info->AssemblyVersion, info->SupportedGameVer,
       info->RuntimeVersion, info->RuntimeRequired);
  // Plain string equality, so a trailing blank already counts as another version. Wrapping with %w
  // lets callers recognise the case through base::Is.
  if (gameVersion != info->SupportedGameVer) {
    return base::Fail(
        base::Errorf("%w: game is %s, dalamud wants %s", ErrUnsupportedGameVersion, gameVersion, info->SupportedGameVer));
  }

  Paths paths;
  paths.HooksDir = base::JoinPath({baseDir, "hooks", info->AssemblyVersion});
  if (auto st = ensureHooks(run, paths.HooksDir, info->DownloadUrl); !st) return base::Fail(st.error());
  paths.Runner = base::JoinPath({paths.HooksDir, "Dalamud.Injector.exe"});
  // ensureHooks can succeed for a release whose own hash list never mentions the injector, so its
  // presence is checked separately.
  if (auto st = sys::StatPath(paths.Runner); !st) {
    return base::Fail(base::Errorf("injector missing after download: %w", st.error()));
  }
  // Set even when no runtime is required; the directory may then be old or absent.
  paths.RuntimeDir = base::JoinPath({baseDir, "runtime"});
  if (info->RuntimeRequired) {
    if (auto st = ensureRuntime(run, paths.RuntimeDir, info->RuntimeVersion); !st) return base::Fail(st.error());
  }
  auto assets = ensureAssets(run, base::JoinPath({baseDir, "assets"}));
  if (!assets) return base::Fail(assets.error());
  paths.AssetDir = std::move(*assets);
  // Moved last, because the steps above still read from info.
  paths.Version = std::move(*info);
  return paths;
}

}  // namespace dalamud
