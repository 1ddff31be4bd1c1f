#include <chrono>
#include <optional>
#include <vector>

#include "base/format.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/file.h"

namespace dalamud {
namespace {

// Big enough that a loopback download is bound by the disk, small enough to
// keep memory flat whatever the archive's size.
constexpr size_t kCopyBuffer = 256 * 1024;
// The observer is a window's progress text: four times a second is plenty.
constexpr std::chrono::milliseconds kObserverPeriod{250};

struct Copied {
  int64_t bytes = 0;
  base::Status status;
};

// Streams the body into the file. A body that ends before its announced
// length is a short copy, not an error: the caller words it with the counts.
Copied copyBody(net::Response& response, sys::File& file, const DownloadObserver& observer,
                std::optional<int64_t> total) {
  Copied out;
  std::vector<char> buffer(kCopyBuffer);
  auto lastTold = std::chrono::steady_clock::now();
  for (;;) {
    auto n = response.body->Read(buffer);
    if (!n) {
      if (!(response.contentLength && base::Is(n.error(), net::ErrTruncatedBody))) out.status = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    if (auto st = file.Write(std::string_view(buffer.data(), *n)); !st) {
      out.status = st;
      break;
    }
    out.bytes += static_cast<int64_t>(*n);
    if (observer) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastTold >= kObserverPeriod) {
        lastTold = now;
        observer(out.bytes, total);
      }
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> downloadToTemp(net::Client& client, std::string_view url, const DownloadObserver& observer) {
  auto response = client.Do({.method = "GET", .url = std::string(url)});
  if (!response) return base::Fail(response.error());
  if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));

  auto temp = sys::CreateTempFile("ffxiv-dalamud-", ".zip");
  if (!temp) return base::Fail(temp.error());
  const std::string path = temp->path;
  auto discard = [&](base::Error err) -> base::Result<std::string> {
    (void)temp->file.Close();
    (void)sys::RemoveFile(path);
    return base::Fail(std::move(err));
  };

  const std::optional<int64_t> announced = response->contentLength;
  const std::optional<int64_t> total = announced && *announced > 0 ? announced : std::nullopt;
  const Copied copied = copyBody(*response, temp->file, observer, total);
  response->body.reset();
  base::Status closed = temp->file.Close();
  if (!copied.status) return discard(copied.status.error());
  if (!closed) return discard(closed.error());
  if (total && copied.bytes != *total) {
    return discard(base::Errorf("truncated download: got %d of %d bytes", copied.bytes, *total));
  }
  if (observer) observer(copied.bytes, total);
  logf("downloaded %s (%d bytes)", url, copied.bytes);
  return path;
}

}  // namespace dalamud
