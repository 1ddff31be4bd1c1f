// Inside the provisioning: the file-level tools (download, integrity,
// directories) and the component installers that Ensure combines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"
#include "dalamud/dalamud.h"
#include "net/http.h"

namespace dalamud {

// The whole request, body included: a first run downloads about 150 MB.
inline constexpr std::chrono::seconds kRequestTimeout{900};
inline constexpr std::string_view kVersionInfoPath = "/Dalamud/Release/VersionInfo?track=release&bucket=Control";
inline constexpr std::string_view kRuntimePath = "/Dalamud/Release/Runtime/";
inline constexpr std::string_view kRuntimeHashesPath = "/Dalamud/Release/Runtime/Hashes/";
inline constexpr std::string_view kAssetMetaPath = "/Dalamud/Asset/Meta";

// What one provisioning run shares: its client, the service's origin and
// the observer told about archive downloads.
struct Run {
  net::Client& client;
  std::string origin;
  ProgressObserver progress;

  std::string url(std::string_view path) const { return origin + std::string(path); }
  DownloadObserver observerFor(std::string_view component) const;
  // Archives hold code that will run: when the service is reached over
  // https, an archive address given by it must not fall back to plain http.
  base::Status allowArchive(std::string_view url) const;
};

std::unique_ptr<net::Client> newClient();
base::Result<VersionInfo> getVersionInfo(const Run& run);

// The archive at url in a new temporary file "ffxiv-dalamud-*.zip", closed,
// whose path the caller then owns. Nothing is left behind on an error.
base::Result<std::string> downloadToTemp(net::Client& client, std::string_view url,
                                         const DownloadObserver& observer = {});

// Unpacks the archive under dest; no entry lands outside it (zip::Extract).
base::Status extractZip(std::string_view archive, std::string_view dest);

// True when every file the hash list names under dir has the listed MD5.
bool verifyIntegrity(std::string_view dir, std::string_view listName);
bool verifyCachedIntegrity(std::string_view dir, std::string_view listPath);
bool verifyIntegrityFrom(std::string_view dir, std::string_view listText);

bool dirExists(std::string_view path);
// Removes every directory under parent but keep; plain files stay.
void cleanSiblings(std::string_view parent, std::string_view keep);

base::Status ensureHooks(const Run& run, std::string_view releaseDir, std::string_view releaseUrl);
base::Status ensureRuntime(const Run& run, std::string_view runtimeDir, std::string_view version);
base::Status downloadAndVerifyRuntime(const Run& run, std::string_view runtimeDir, std::string_view version,
                                      std::string_view cachedListPath);
base::Result<std::string> fetchRuntimeHashes(const Run& run, std::string_view version);
base::Result<std::string> ensureAssets(const Run& run, std::string_view assetsRoot);

}  // namespace dalamud
