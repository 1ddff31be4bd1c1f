// Inside the provisioning: the file-level tools (download, integrity,
// directories) and the component installers that Ensure combines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"
#include "dalamud/dalamud.h"
#include "net/http.h"
#include "sys/file.h"

namespace dalamud {

// A request up to its answer's headers.
inline constexpr std::chrono::seconds kRequestTimeout{900};
// An archive's body may take as long as it needs on a slow link (a first run
// downloads about 150 MB); it fails when no byte arrives for this long.
inline constexpr std::chrono::seconds kStallLimit{120};
inline constexpr std::string_view kVersionInfoPath = "/Dalamud/Release/VersionInfo?track=release&bucket=Control";
inline constexpr std::string_view kRuntimePath = "/Dalamud/Release/Runtime/";
inline constexpr std::string_view kRuntimeHashesPath = "/Dalamud/Release/Runtime/Hashes/";
inline constexpr std::string_view kAssetMetaPath = "/Dalamud/Asset/Meta";

// What is kept of an archive download cut short, so that the next attempt
// at the same address asks only for the rest: a Range request that holds
// only while the archive is unchanged (If-Range with its validator). It owns
// its temporary archive, still open for writing, until the download
// completes; anything still kept goes when it does.
struct PartialDownload {
  std::string url;
  std::string path;
  sys::File file;
  int64_t bytes = 0;
  std::string validator;  // a strong ETag, or else Last-Modified
  std::optional<int64_t> total;

  PartialDownload() = default;
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  ~PartialDownload() { Drop(); }
  bool Holds(std::string_view address) const { return !path.empty() && url == address; }
  void Drop();
};

// What the downloads of one run that were cut short left, by address (the
// runtime's second archive may fail after its first was whole).
class PartialDownloads {
 public:
  PartialDownload* For(std::string_view url) { return &byUrl_.try_emplace(std::string(url)).first->second; }

 private:
  std::map<std::string, PartialDownload, std::less<>> byUrl_;
};

// What one provisioning run shares: its client, the service's origin, the
// observer told about archive downloads, and what downloads cut short left.
struct Run {
  net::Client& client;
  std::string origin;
  ProgressObserver progress;
  std::shared_ptr<PartialDownloads> partials = std::make_shared<PartialDownloads>();

  std::string url(std::string_view path) const { return origin + std::string(path); }
  DownloadObserver observerFor(std::string_view component) const;
  // Archives hold code that will run: when the service is reached over
  // https, an archive address given by it must not fall back to plain http.
  base::Status allowArchive(std::string_view url) const;
};

std::unique_ptr<net::Client> newClient();
base::Result<VersionInfo> getVersionInfo(const Run& run);

// The archive at url in a new temporary file "ffxiv-dalamud-*.zip", closed,
// whose path the caller then owns. Nothing is left behind on an error, but
// for resume: there a body cut short is kept, and a later call for the same
// url continues it where the service allows that.
base::Result<std::string> downloadToTemp(net::Client& client, std::string_view url,
                                         const DownloadObserver& observer = {}, PartialDownload* resume = nullptr);

// Removes the temporary archives ("ffxiv-dalamud-*.zip") that earlier runs
// left behind (one killed part way leaves its archive) and that no running
// process is still writing or unpacking.
void removeStaleArchives();

// Unpacks the archive under dest; no entry lands outside it (zip::Extract).
base::Status extractZip(std::string_view archive, std::string_view dest);

// True when every file the hash list names under dir has the listed MD5.
// A file that is not there is "missing"; one that is there but cannot be
// read (after a second of retries while another program holds it) fails the
// check with its cause logged.
bool verifyIntegrity(std::string_view dir, std::string_view listName);
bool verifyCachedIntegrity(std::string_view dir, std::string_view listPath);
bool verifyIntegrityFrom(std::string_view dir, std::string_view listText);
// The same checks for a caller that must not take an unreadable file for a
// damaged tree: false for a missing file or a wrong digest (logged as
// above), or an unreadable list; an error naming the file and the cause when
// a listed file is there but cannot be read.
base::Result<bool> checkIntegrity(std::string_view dir, std::string_view listName);
base::Result<bool> checkCachedIntegrity(std::string_view dir, std::string_view listPath);
base::Result<bool> checkIntegrityFrom(std::string_view dir, std::string_view listText);
// Tests: called each time the check waits for a file another program holds.
extern void (*busyHook)(std::string_view path);

bool dirExists(std::string_view path);
// Removes dir with everything below it, never leaving it half removed: it is
// first renamed aside ("<dir>.old-<pid>-<stamp>") in one step, which fails
// while a program still uses a file in it, and then everything is as it
// was. Only the renamed folder is removed. A dir that is not there is no
// error.
base::Status removeDir(std::string_view dir);
// Tests: called once dir has been moved aside, before it is removed.
extern void (*asideHook)(std::string_view dir);
// Removes what removals under baseDir (the runtime, releases, asset
// bundles) moved aside and did not finish with, as a folder in use stays
// whole; asides of a removal that may still be going on (its process runs)
// stay.
void sweepAsides(std::string_view baseDir);
// Removes every directory under parent but keep, asides as sweepAsides
// does; plain files stay.
void cleanSiblings(std::string_view parent, std::string_view keep);

base::Status ensureHooks(const Run& run, std::string_view releaseDir, std::string_view releaseUrl);
base::Status ensureRuntime(const Run& run, std::string_view runtimeDir, std::string_view version);
base::Status downloadAndVerifyRuntime(const Run& run, std::string_view runtimeDir, std::string_view version,
                                      std::string_view cachedListPath);
base::Result<std::string> fetchRuntimeHashes(const Run& run, std::string_view version);
base::Result<std::string> ensureAssets(const Run& run, std::string_view assetsRoot);

}  // namespace dalamud
