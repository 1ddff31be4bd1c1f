// The release and runtime installers: check what is on disk, and download,
// unpack and verify again what is missing or damaged.
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/dirs.h"
#include "sys/file.h"

namespace dalamud {
namespace {

constexpr std::string_view kReleaseHashList = "hashes.json";
constexpr std::string_view kRuntimeKinds[] = {"DotNet", "WindowsDesktop"};

// One attempt at the release: download, unpack, verify.
base::Status installRelease(const Run& run, std::string_view releaseDir, std::string_view releaseUrl) {
  if (auto st = run.allowArchive(releaseUrl); !st) return base::Fail(base::Errorf("release zip: %w", st.error()));
  auto archive = downloadToTemp(run.client, releaseUrl, run.observerFor("release"), run.partials->For(releaseUrl));
  if (!archive) return base::Fail(base::Errorf("release zip: %w", archive.error()));
  auto extracted = extractZip(*archive, releaseDir);
  (void)sys::RemoveFile(*archive);
  if (!extracted) return base::Fail(base::Errorf("extracting release zip: %w", extracted.error()));
  if (!verifyIntegrity(releaseDir, kReleaseHashList)) {
    return base::Fail("release zip failed integrity check after download");
  }
  return {};
}

}  // namespace

base::Status ensureHooks(const Run& run, std::string_view releaseDir, std::string_view releaseUrl) {
  const std::string version = base::BaseName(releaseDir);
  // A file that cannot be read is no reason to delete the release: the
  // launch stops with the cause instead.
  bool intact = false;
  if (dirExists(releaseDir)) {
    auto checked = checkIntegrity(releaseDir, kReleaseHashList);
    if (!checked.has_value()) return base::Fail(checked.error());
    intact = *checked;
  }
  if (intact) {
    logf("hooks %s already intact", version);
  } else {
    logf("downloading dalamud release...");
    if (auto st = removeDir(releaseDir); !st) return st;
    for (int attempt = 1;; ++attempt) {
      auto st = installRelease(run, releaseDir, releaseUrl);
      if (st) break;
      if (attempt == 2) return st;
      logf("download attempt %d failed (%v); retrying once", attempt, st.error());
      if (auto removed = removeDir(releaseDir); !removed) return removed;
    }
    logf("hooks %s downloaded and verified", version);
  }
  cleanSiblings(base::DirName(releaseDir), releaseDir);
  return {};
}

base::Status ensureRuntime(const Run& run, std::string_view runtimeDir, std::string_view version) {
  auto installedText = sys::ReadFileAll(base::JoinPath({runtimeDir, "version"}));
  const std::string_view installed = installedText ? base::Trim(*installedText, base::kAsciiSpace) : std::string_view();
  const std::string cachedList = base::JoinPath({runtimeDir, "hashes-" + std::string(version) + ".json"});
  if (installed == version && dirExists(base::JoinPath({runtimeDir, "host", "fxr", version}))) {
    // A runtime unpacked before hash lists were cached has nothing to be
    // checked against; it is taken as it is.
    bool intact = true;
    if (sys::StatPath(cachedList)) {
      auto checked = checkCachedIntegrity(runtimeDir, cachedList);
      if (!checked.has_value()) return base::Fail(checked.error());
      intact = *checked;
    }
    if (intact) {
      logf("runtime %s already intact", version);
      return {};
    }
    logf("runtime %s failed integrity check; redownloading", version);
  }
  logf("downloading .NET runtime %s...", version);
  if (auto st = removeDir(runtimeDir); !st) return st;
  auto first = downloadAndVerifyRuntime(run, runtimeDir, version, cachedList);
  if (first) return {};
  logf("runtime attempt %d failed (%v); retrying once", 1, first.error());
  if (auto st = removeDir(runtimeDir); !st) return st;
  auto second = downloadAndVerifyRuntime(run, runtimeDir, version, cachedList);
  if (second) return {};
  // No runtime at all beats a half-installed one at the next start.
  if (auto st = removeDir(runtimeDir); !st) return st;
  return second;
}

base::Status downloadAndVerifyRuntime(const Run& run, std::string_view runtimeDir, std::string_view version,
                                      std::string_view cachedListPath) {
  if (auto st = sys::MakeDirAll(runtimeDir, sys::kSharedDirMode); !st) return st;
  for (std::string_view kind : kRuntimeKinds) {
    const std::string url = run.url(std::string(kRuntimePath) + std::string(kind) + "/" + std::string(version));
    auto archive = downloadToTemp(run.client, url, run.observerFor("runtime"), run.partials->For(url));
    if (!archive) return base::Fail(base::Errorf("runtime %s zip: %w", kind, archive.error()));
    auto extracted = extractZip(*archive, runtimeDir);
    (void)sys::RemoveFile(*archive);
    if (!extracted) return base::Fail(base::Errorf("extracting runtime %s zip: %w", kind, extracted.error()));
  }
  auto hashes = fetchRuntimeHashes(run, version);
  if (!hashes) return base::Fail(hashes.error());
  if (auto st = sys::WriteFileAll(cachedListPath, *hashes); !st) return st;
  if (!verifyIntegrityFrom(runtimeDir, *hashes)) {
    return base::Fail(base::Errorf("runtime %s failed integrity check after download", version));
  }
  // "version" is what makes the next run take the runtime as installed, and
  // one without a cached list passes unchecked: it is written only once the
  // runtime has been verified, so that a run killed before that point leaves
  // a runtime the next run installs again.
  if (auto st = sys::WriteFileAll(base::JoinPath({runtimeDir, "version"}), version); !st) return st;
  logf("runtime %s downloaded and verified", version);
  return {};
}

base::Result<std::string> fetchRuntimeHashes(const Run& run, std::string_view version) {
  auto response = run.client.Do({.method = "GET", .url = run.url(std::string(kRuntimeHashesPath) + std::string(version))});
  if (!response) return base::Fail(response.error());
  if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));
  return response->ReadAll();
}

}  // namespace dalamud
