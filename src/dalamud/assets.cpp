// The asset bundle: a version number from the service, one directory per
// version, and "asset.ver" naming the one installed.
#include <cstdint>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/json_read.h"
#include "base/path.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/dirs.h"
#include "sys/file.h"

namespace dalamud {
namespace {

// The meta answer is two members; this only bounds memory.
constexpr size_t kMaxMetaAnswer = 1 << 20;

struct assetMeta {
  int64_t Version = 0;
  std::string PackageUrl;
};

base::Result<assetMeta> decodeMeta(std::string_view text) {
  auto json = base::DecodeFirstJson(text);
  if (!json) return base::Fail(json.error());
  if (auto st = base::RequireObject(*json); !st) return base::Fail(st.error());
  assetMeta meta;
  auto version = base::ReadInt64(*json, "version");
  if (!version) return base::Fail(version.error());
  meta.Version = *version;
  auto url = base::ReadString(*json, "packageUrl");
  if (!url) return base::Fail(url.error());
  meta.PackageUrl = std::move(*url);
  return meta;
}

// "asset.ver": an optional sign and leading digits, the rest ignored. It is
// written last, once a bundle is whole, so it is the mark of completion:
// without a readable number in it nothing counts as installed, whatever
// version the service announces (0 too, when its answer names none).
std::optional<int64_t> localVersion(std::string_view assetsRoot) {
  auto text = sys::ReadFileAll(base::JoinPath({assetsRoot, "asset.ver"}));
  if (!text) return std::nullopt;
  std::string_view s = *text;
  constexpr std::string_view space = " \t\n\r\v\f";
  s.remove_prefix(std::min(s.find_first_not_of(space), s.size()));
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; digits < s.size() && s[digits] >= '0' && s[digits] <= '9'; ++digits) {
    value = value * 10 + static_cast<uint64_t>(s[digits] - '0');
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// A write cut short leaves no half number behind: the text goes to a file of
// its own first and replaces "asset.ver" in one step.
base::Status writeVersionFile(const std::string& versionFile, int64_t version) {
  const std::string fresh = versionFile + ".new";
  if (auto st = sys::WriteFileAll(fresh, base::Sprintf("%d", version)); !st) return st;
  if (auto st = sys::RenameReplacing(fresh, versionFile); !st) {
    (void)sys::RemoveFile(fresh);
    return st;
  }
  return {};
}

}  // namespace

base::Result<std::string> ensureAssets(const Run& run, std::string_view assetsRoot) {
  auto response = run.client.Do({.method = "GET", .url = run.url(kAssetMetaPath)});
  if (!response) return base::Fail(base::Errorf("fetching asset meta: %w", response.error()));
  if (response->status != 200) return base::Fail(base::Errorf("asset meta status %d", response->status));
  auto body = response->ReadAll(kMaxMetaAnswer);
  response->body.reset();
  if (!body) return base::Fail(body.error());
  auto meta = decodeMeta(*body);
  if (!meta) return base::Fail(meta.error());
  logf("assets: remote version %d", meta->Version);

  const std::string assetDir = base::JoinPath({assetsRoot, base::Sprintf("%d", meta->Version)});
  const std::string versionFile = base::JoinPath({assetsRoot, "asset.ver"});
  const bool recorded = localVersion(assetsRoot) == meta->Version;
  if (recorded && dirExists(assetDir)) {
    logf("assets %s already intact", assetDir);
    return assetDir;
  }
  logf("downloading asset bundle...");
  if (auto st = run.allowArchive(meta->PackageUrl); !st) return base::Fail(base::Errorf("asset zip: %w", st.error()));
  auto archive = downloadToTemp(run.client, meta->PackageUrl, run.observerFor("assets"), run.partials->For(meta->PackageUrl));
  if (!archive) return base::Fail(base::Errorf("asset zip: %w", archive.error()));
  struct RemoveArchive {
    const std::string& path;
    ~RemoveArchive() { (void)sys::RemoveFile(path); }
  } removeArchive{*archive};

  // The bundle's files are never checked: "asset.ver" naming this version
  // must not outlive its folder's unpacking, or a run killed part way would
  // leave a half bundle that every later run takes as installed.
  if (recorded) {
    if (auto st = sys::RemoveFile(versionFile); !st && !base::Is(st.error(), base::ErrNotExist)) {
      return base::Fail(st.error());
    }
  }
  if (auto st = removeDir(assetDir); !st) return base::Fail(st.error());
  if (auto st = extractZip(*archive, assetDir); !st) return base::Fail(base::Errorf("extracting asset zip: %w", st.error()));
  cleanSiblings(assetsRoot, assetDir);
  if (auto st = writeVersionFile(versionFile, meta->Version); !st) return base::Fail(st.error());
  logf("assets %s downloaded", assetDir);
  return assetDir;
}

}  // namespace dalamud
