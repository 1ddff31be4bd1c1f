/*
 * Builds both ends of a provisioning test: file trees, zip archives and hash lists made from
 * name-to-content maps, and scripted replies on a loopback server. WriteTree, ZipOf and
 * HashListFor agree when given the same map, so a test provokes a failed check by changing one of
 * them. The remaining helpers create file states, such as read-only or held open, and redirect the
 * temporary directory so its contents can be listed.
 */
#include "dalamud/testing/provision.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <memory>

#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "logx/logx.h"
#include "sys/digest.h"
#include "sys/dirs.h"
#include "tests/support/zip_writer.h"

namespace dalamud::provisiontest {

std::string Md5Hex(std::string_view bytes) { return base::HexLower(sys::Md5(bytes)); }

std::string HashListFor(const std::map<std::string, std::string>& files) {
  std::string out = "{";
  for (const auto& [name, content] : files) {
    // Length 1 means just the opening brace, so the first entry gets no comma; an empty map gives
    // "{}". Names go in unescaped and must need no JSON escaping.
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":\"" + Md5Hex(content) + "\"";
  }
  return out + "}";
}

void WriteTree(const testsupport::TempDir& dir, std::string_view under, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) dir.WriteFile(base::JoinPath({under, name}), content);
}

bool MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  return SetFileAttributesW(base::Widen(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
  return ::chmod(path.c_str(), 0444) == 0;
#endif
}

#ifdef _WIN32
HeldOpen::HeldOpen(const std::string& path) {
  // Leaving out FILE_SHARE_DELETE is what makes a deletion or rename fail while the handle is
  // open.
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(h);
}
HeldOpen::~HeldOpen() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
#else
HeldOpen::HeldOpen(const std::string& path) { handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
HeldOpen::~HeldOpen() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}
#endif

// The members initialise in declaration order, so dir_ exists before the variables point at it and
// outlives their restoring.
PrivateTemp::PrivateTemp()
    : tmp_("TMP", dir_.path()), temp_("TEMP", dir_.path()), tmpdir_("TMPDIR", dir_.path()) {}

std::vector<std::string> PrivateTemp::Files() const {
  std::vector<std::string> names;
  if (auto entries = sys::ListDir(dir_.path())) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

std::string ZipOf(const std::map<std::string, std::string>& files) {
  testsupport::ZipWriter zip;
  for (const auto& [name, content] : files) zip.Add(name, content);
  return zip.Bytes();
}

FakeService::FakeService() { server_.Start(); }

void FakeService::Answers(const std::string& path, std::vector<testsupport::HttpReply> replies) {
  // The handler outlives this call, so it shares ownership of the replies and their mutex. The
  // list must not be empty, since front() is read on each request.
  auto shared = std::make_shared<std::pair<std::mutex, std::vector<testsupport::HttpReply>>>();
  shared->second = std::move(replies);
  server_.Handle("GET", path, [shared](const testsupport::HttpRequest&) {
    std::lock_guard lock(shared->first);
    testsupport::HttpReply reply = shared->second.front();
    // The last reply stays: with A, B and C queued, four requests get A, B, C, C.
    if (shared->second.size() > 1) shared->second.erase(shared->second.begin());
    return reply;
  });
}

std::vector<std::string> FakeService::Asked() const {
  std::vector<std::string> paths;
  const auto requests = server_.Requests();
  // Forget only moves this starting index: after forgetting 3 of 5 requests, entries 3 and 4 are
  // returned.
  for (size_t i = forgotten_; i < requests.size(); ++i) paths.push_back(requests[i].target);
  return paths;
}

}  // namespace dalamud::provisiontest
