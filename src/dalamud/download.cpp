#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "sys/process.h"

namespace dalamud {
namespace {

// A temporary archive is named "ffxiv-dalamud-<pid>-<random>.zip": the
// number of the process that writes and unpacks it tells a later run whether
// it is still in use.
constexpr std::string_view kArchivePrefix = "ffxiv-dalamud-";
constexpr std::string_view kArchiveSuffix = ".zip";

// The owner's number in an archive's name; nullopt for names without one
// (as earlier versions of the launcher wrote them).
std::optional<int> archiveOwner(std::string_view name) {
  name.remove_prefix(kArchivePrefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto pid = base::ParseDecimal(name.substr(0, dash));
  if (!pid || *pid <= 0 || *pid > std::numeric_limits<int>::max() || name.starts_with('+')) return std::nullopt;
  return static_cast<int>(*pid);
}

// Big enough that a loopback download is bound by the disk, small enough to
// keep memory flat whatever the archive's size.
constexpr size_t kCopyBuffer = 256 * 1024;
// The observer is a window's progress text: four times a second is plenty.
constexpr std::chrono::milliseconds kObserverPeriod{250};

struct Copied {
  int64_t bytes = 0;
  base::Status written;  // the file's failure
  // The link's failure (the body stalled, ended early, the connection
  // broke): what arrived is good to continue.
  std::optional<base::Error> cut;
};

// Streams the body into the file. The observer hears of the bytes as
// counted from already on.
Copied copyBody(net::Response& response, sys::File& file, const DownloadObserver& observer, int64_t already,
                std::optional<int64_t> total) {
  Copied out;
  std::vector<char> buffer(kCopyBuffer);
  auto lastTold = std::chrono::steady_clock::now();
  for (;;) {
    auto n = response.body->Read(buffer);
    if (!n) {
      out.cut = n.error();
      break;
    }
    if (*n == 0) break;
    if (auto st = file.Write(std::string_view(buffer.data(), *n)); !st) {
      out.written = st;
      break;
    }
    out.bytes += static_cast<int64_t>(*n);
    if (observer) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastTold >= kObserverPeriod) {
        lastTold = now;
        observer(already + out.bytes, total);
      }
    }
  }
  return out;
}

// What names this version of the archive for an If-Range: a strong entity
// tag, or else the time of its last change; empty when the answer has
// neither, and then nothing can be continued.
std::string validatorOf(const net::Response& response) {
  if (auto tag = response.headers.Get("ETag"); tag && !tag->empty() && !tag->starts_with("W/")) return *tag;
  return response.headers.Get("Last-Modified").value_or("");
}

// "bytes <first>-<last>/<complete length or *>": first and the complete
// length (nullopt for "*"), or nullopt when the text is not that.
struct ContentRange {
  int64_t first = 0;
  std::optional<int64_t> complete;
};
std::optional<ContentRange> parseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = base::ParseDecimal(text.substr(0, dash));
  auto last = base::ParseDecimal(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
  ContentRange range{.first = *first, .complete = std::nullopt};
  if (text.substr(slash + 1) != "*") {
    range.complete = base::ParseDecimal(text.substr(slash + 1));
    if (!range.complete || *range.complete <= *last) return std::nullopt;
  }
  return range;
}

// "bytes */<complete length>", as a 416 states the length: that length,
// or nullopt when the text is not that.
std::optional<int64_t> unsatisfiedRange(std::string_view text) {
  constexpr std::string_view kPrefix = "bytes */";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto complete = base::ParseDecimal(text.substr(kPrefix.size()));
  if (!complete || *complete < 0) return std::nullopt;
  return complete;
}

// What an answer to a Range request means for the kept part.
enum class Resume {
  kContinue,  // a 206 of the same archive from the kept length on
  kWhole,     // a 416 saying the kept part is the whole archive
  kFresh,     // a 200: the archive whole, the kept part no longer needed
  kRestart,   // the archive changed: drop the part and ask for it whole
  kKeep,      // a passing failure (503, 429...): the part waits for the next attempt
};

Resume resumeAnswer(const net::Response& response, const PartialDownload& kept) {
  const std::string validator = validatorOf(response);
  switch (response.status) {
    case 200:
      return Resume::kFresh;
    case 206: {
      // Without the same strong validator a 206 may be another version's
      // rest (a service that ignores If-Range), which no length tells apart.
      auto range = parseContentRange(response.headers.Get("Content-Range").value_or(""));
      if (!range || range->first != kept.bytes || validator.empty() || validator != kept.validator) return Resume::kRestart;
      if (range->complete && kept.total && *range->complete != *kept.total) return Resume::kRestart;
      return Resume::kContinue;
    }
    case 416: {
      // Sent only while If-Range held: a kept part as long as the archive
      // (its last chunk lost on the way) is all of it.
      auto complete = unsatisfiedRange(response.headers.Get("Content-Range").value_or(""));
      const bool whole = complete && *complete == kept.bytes && (!kept.total || *kept.total == *complete) &&
                         (validator.empty() || validator == kept.validator);
      return whole ? Resume::kWhole : Resume::kRestart;
    }
    case 412:
      return Resume::kRestart;
    default:
      return Resume::kKeep;
  }
}

}  // namespace

void removeStaleArchives() {
  auto temp = sys::TempDirectory();
  if (!temp) return;
  const std::string dir = base::CleanPath(*temp);  // GetTempPathW ends in a separator
  auto entries = sys::ListDir(dir);
  if (!entries) return;
  const int self = sys::CurrentProcessId();
  for (const auto& entry : *entries) {
    if (entry.dir || !entry.name.starts_with(kArchivePrefix) || !entry.name.ends_with(kArchiveSuffix)) continue;
    // Without an owner's number only Windows protects an archive: one still
    // being written cannot be removed.
    const std::optional<int> owner = archiveOwner(entry.name);
    if (owner && (*owner == self || sys::ProcessRunning(*owner))) continue;
    const std::string path = base::JoinPath({dir, entry.name});
    if (sys::RemoveFile(path)) logf("removed leftover %s", path);
  }
}

void PartialDownload::Drop() {
  (void)file.Close();
  if (!path.empty()) (void)sys::RemoveFile(path);
  url.clear();
  path.clear();
  bytes = 0;
  validator.clear();
  total.reset();
}

base::Result<std::string> downloadToTemp(net::Client& client, std::string_view url, const DownloadObserver& observer,
                                         PartialDownload* resume) {
  PartialDownload local;
  PartialDownload& kept = resume ? *resume : local;
  // Bytes of another archive are no use for this one.
  if (!kept.Holds(url)) kept.Drop();
  const bool resuming = kept.Holds(url);

  net::Request request{.method = "GET", .url = std::string(url)};
  if (resuming) {
    request.headers.Set("Range", base::Sprintf("bytes=%d-", kept.bytes));
    request.headers.Set("If-Range", kept.validator);
  }
  auto response = client.Do(request);
  if (!response) return base::Fail(response.error());
  const Resume answer = resuming ? resumeAnswer(*response, kept) : Resume::kFresh;
  switch (answer) {
    case Resume::kKeep:
      return base::Fail(base::Errorf("status %d", response->status));
    case Resume::kRestart:
      kept.Drop();
      response->body.reset();
      return downloadToTemp(client, url, observer, resume);
    case Resume::kContinue: {
      logf("resuming %s at byte %d", url, kept.bytes);
      // A first answer in chunks, or ended by the connection, stated no
      // length; the 206 does.
      if (!kept.total) kept.total = parseContentRange(*response->headers.Get("Content-Range"))->complete;
      break;
    }
    case Resume::kWhole:
      response->body.reset();
      kept.total = kept.bytes;
      break;
    case Resume::kFresh: {
      kept.Drop();
      if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));
      auto temp = sys::CreateTempFile(base::Sprintf("%s%d-", kArchivePrefix, sys::CurrentProcessId()), kArchiveSuffix);
      if (!temp) return base::Fail(temp.error());
      kept.url = std::string(url);
      kept.path = std::move(temp->path);
      kept.file = std::move(temp->file);
      kept.validator = validatorOf(*response);
      const std::optional<int64_t> announced = response->contentLength;
      kept.total = announced && *announced > 0 ? announced : std::nullopt;
      break;
    }
  }

  Copied copied;
  if (answer != Resume::kWhole) {
    copied = copyBody(*response, kept.file, observer, kept.bytes, kept.total);
    response->body.reset();
    kept.bytes += copied.bytes;
  }
  // A body that ends early is never the whole archive, whatever length was
  // or was not stated.
  const bool complete = copied.written && !copied.cut && (!kept.total || kept.bytes == *kept.total);
  if (!complete) {
    base::Error err = !copied.written ? copied.written.error()
                      : kept.total && (!copied.cut || base::Is(*copied.cut, net::ErrTruncatedBody))
                          ? base::Errorf("truncated download: got %d of %d bytes", kept.bytes, *kept.total)
                          : *copied.cut;
    // Cut short by the link (a body in chunks cut before its last one may
    // end as if whole: it is short of the stated total): kept for the next
    // attempt when the caller keeps it and the service named this version
    // of the archive.
    const bool worthKeeping = copied.written && resume && !kept.validator.empty() && kept.bytes > 0 &&
                              (!kept.total || kept.bytes < *kept.total);
    if (!worthKeeping) kept.Drop();
    return base::Fail(std::move(err));
  }
  const std::string path = kept.path;
  const int64_t bytes = kept.bytes;
  const std::optional<int64_t> total = kept.total;
  if (auto closed = kept.file.Close(); !closed) {
    kept.Drop();
    return base::Fail(closed.error());
  }
  // The archive is the caller's now: nothing of it is kept.
  kept.path.clear();
  kept.Drop();
  if (observer) observer(bytes, total);
  logf("downloaded %s (%d bytes)", url, bytes);
  return path;
}

}  // namespace dalamud
