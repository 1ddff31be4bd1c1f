#include "auth/auth.h"
#include "auth/internal/auth.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "sys/digest.h"
#include "sys/file.h"
#include "sys/standard_error.h"

namespace auth {
namespace {

constexpr std::string_view kPatchPath = "/http/win32/ffxivneo_release_game/";
constexpr int64_t kMaxReportedExpansion = 5;
constexpr const char* kBootPrograms[] = {"ffxivboot.exe", "ffxivboot64.exe", "ffxivlauncher64.exe",
                                         "ffxivupdater64.exe"};
// The error for an unparsable patch list, which shows at most 2000
// characters of it.
constexpr char kUnparsableListFormat[] =
    "server reported pending patches but the list could not be parsed (HTTP %d): %v; raw:\n%.2000s";

// Straight to standard error as one line: these do not belong in the log.
void warn(const std::string& line) {
  (void)sys::WriteStandardError("[kestrune] warning: " + line + "\n");
}

// Answers end up in error texts, which are logged and shown; an error page
// that echoes the request path carries the session identifier, as sent or
// as it stood in the path. Both are masked.
std::string maskSessionId(std::string_view text, std::string_view sessionId) {
  const std::string masked = base::MaskIdentifier(sessionId);
  std::string out(text);
  if (masked == sessionId) return out;
  for (const std::string& form : {std::string(sessionId), escapePathSegment(sessionId)}) {
    out = base::ReplaceAll(out, form, masked);
  }
  return out;
}

}  // namespace

std::string readTrimmed(std::string_view path) {
  auto content = sys::ReadFileAll(path);
  if (!content) return {};
  return std::string(base::TrimRight(*content, "\r\n"));
}

std::string bootVersionHash(std::string_view gameFolder) {
  std::string line = readTrimmed(base::JoinPath({gameFolder, "boot", "ffxivboot.ver"})) + "=";
  bool first = true;
  for (const char* name : kBootPrograms) {
    const std::string path = base::JoinPath({gameFolder, "boot", name});
    auto hash = sys::HashFile(sys::DigestKind::kSha1, path);
    if (!hash) {
      warn(base::Sprintf("cannot hash %s (%v); omitting from version report", path, hash.error()));
      continue;
    }
    if (!first) line += ',';
    first = false;
    line += base::Sprintf("%s/%d/%s", name, hash->size, hash->hex);
  }
  return line;
}

std::string buildVersionReport(std::string_view gameFolder, int64_t maxExpansion) {
  std::string report = bootVersionHash(gameFolder) + "\n";
  for (int64_t n = 1; n <= kMaxReportedExpansion && n <= maxExpansion; ++n) {
    const std::string ex = base::Sprintf("ex%d", n);
    const std::string path = base::JoinPath({gameFolder, "game", "sqpack", ex, ex + ".ver"});
    std::string version = readTrimmed(path);
    if (version.empty()) {
      warn(base::Sprintf("%s missing/empty; reporting base version for ex%d", path, n));
      version = kBaseVersion;
    }
    report += base::Sprintf("ex%d\t%s\n", n, version);
  }
  return report;
}

std::string escapePathSegment(std::string_view segment) {
  // "." and ".." would be resolved away by the client, changing the path.
  if (segment == "." || segment == "..") return base::ReplaceAll(segment, ".", "%2E");
  return base::PercentEncode(segment);
}

base::Result<Registration> RegisterSession(Service& service, std::string_view sessionId, std::string_view gameFolder,
                                           int64_t maxExpansion) {
  const std::string gameVersion = readTrimmed(base::JoinPath({gameFolder, "game", "ffxivgame.ver"}));
  if (gameVersion.empty()) {
    return base::Fail(base::Errorf("cannot read %s/game/ffxivgame.ver (empty or missing)", gameFolder));
  }
  const std::string report = buildVersionReport(gameFolder, maxExpansion);
  // Both come from outside (a local file, the account service): encoded,
  // they cannot change which resource is asked for.
  const std::string url = service.endpoints().version + std::string(kPatchPath) + escapePathSegment(gameVersion) + "/" +
                          escapePathSegment(sessionId);
  auto request = newRequest("POST", url, report);
  if (!request) return base::Fail(base::Errorf("building version request: %w", request.error()));
  request->headers.Set("Connection", "Keep-Alive");
  request->headers.Set("User-Agent", "FFXIV PATCH CLIENT");
  request->headers.Set("X-Hash-Check", "enabled");

  auto response = service.client().Do(*request);
  if (!response) return base::Fail(base::Errorf("version registration request: %w", response.error()));
  const BodyRead read = readBody(*response);
  const std::string& body = read.data;
  const int status = response->status;
  const std::string shownBody = maskSessionId(body, sessionId);

  if (status == 409) {
    return base::Fail("server rejected the boot version (409); update the launcher/patcher files in game/boot");
  }
  if (status == 410) {
    return base::Fail(base::Errorf("game version %s is no longer serviced by the server (410)", gameVersion));
  }
  if (const auto name = response->headers.Get("X-Patch-Error-Name"); name && !name->empty()) {
    const std::string code = response->headers.Get("X-Patch-Error-Code").value_or("");
    return base::Fail(base::Errorf("version registration rejected: %s (code %s, HTTP %d)", *name, code, status));
  }
  const auto uniqueId = response->headers.Get("X-Patch-Unique-Id");
  if (!uniqueId || uniqueId->empty()) {
    return base::Fail(
        base::Errorf("version registration returned no X-Patch-Unique-Id (HTTP %d: %.200s)", status, shownBody));
  }
  // A list cut short by a broken connection can read as "nothing pending"
  // (or fewer patches) and start a game that needs updating: an answer that
  // did not arrive whole is a failed request.
  if (read.error) return base::Fail(base::Errorf("version registration request: %w", *read.error));
  Registration out{*uniqueId, {}};
  const std::string_view list = base::Trim(body, base::kAsciiSpace);
  if (list.empty()) return out;
  auto patches = sqex::ParsePatchList(list);
  if (!patches) {
    return base::Fail(
        base::Errorf(kUnparsableListFormat, status, maskSessionId(patches.error().Text(), sessionId), shownBody));
  }
  out.patches = std::move(*patches);
  return out;
}

base::Result<Registration> RegisterSession(std::string_view sessionId, std::string_view gameFolder,
                                           int64_t maxExpansion) {
  return RegisterSession(DefaultService(), sessionId, gameFolder, maxExpansion);
}

}  // namespace auth
