// What the provisioning tests share: the "[dalamud]" log lines, digests and
// hash lists of test files, and a private temporary directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dalamud/provision.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace dalamud::provisiontest {

// Every "[dalamud]" line logged since the last Clear, without the tag.
inline testsupport::LogCapture& DalamudLog() { return testsupport::LogCapture::Of("[dalamud]"); }

std::string Md5Hex(std::string_view bytes);
// {"name": "<md5 of content>", ...} for the given files.
std::string HashListFor(const std::map<std::string, std::string>& files);
// Writes the files under dir.
void WriteTree(const testsupport::TempDir& dir, std::string_view under, const std::map<std::string, std::string>& files);

// Sets the file read-only (the attribute on Windows, mode 0444 elsewhere).
bool MakeReadOnly(const std::string& path);

// Holds a file open as a running program holds its own: others may read it,
// nobody may delete it. (That is Windows; elsewhere nothing stops a
// deletion, and the file is only open.)
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

// Points the platform's temporary directory (TMP on Windows, TMPDIR
// elsewhere) at a folder of the test's own, for as long as it lives.
class PrivateTemp {
 public:
  PrivateTemp();
  const std::string& path() const { return dir_.path(); }
  // Names of the files in it.
  std::vector<std::string> Files() const;

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv tmp_;
  testsupport::ScopedEnv temp_;
  testsupport::ScopedEnv tmpdir_;
};

// A zip archive holding the files (deflated).
std::string ZipOf(const std::map<std::string, std::string>& files);

// The framework's service on the loopback server: fixed answers per path,
// or a sequence whose last answer repeats.
class FakeService {
 public:
  FakeService();
  std::string Origin() const { return server_.Origin(); }
  void Answer(const std::string& path, testsupport::HttpReply reply) { Answers(path, {std::move(reply)}); }
  void Answers(const std::string& path, std::vector<testsupport::HttpReply> replies);
  // The paths asked for, in order.
  std::vector<std::string> Asked() const;
  void Forget() { forgotten_ = server_.Requests().size(); }

 private:
  testsupport::HttpServer server_;
  size_t forgotten_ = 0;
};

// A provisioning run against a FakeService.
struct TestRun {
  explicit TestRun(const FakeService& service, ProgressObserver progress = {})
      : client(newClient()), run{*client, service.Origin(), std::move(progress)} {}
  std::unique_ptr<net::Client> client;
  Run run;
};

}  // namespace dalamud::provisiontest
