#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/format.h"
#include "dalamud/provision.h"
#include "dalamud/testing/provision.h"
#include "sys/file.h"
#include "tests/support/http_server.h"

namespace dalamud {
namespace {

using provisiontest::DalamudLog;
using provisiontest::PrivateTemp;
using testsupport::HttpReply;
using testsupport::HttpRequest;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DalamudLog().Clear();
    server.Start();
  }
  void Serve(HttpReply reply) {
    server.Handle("GET", "/a.zip", [reply](const HttpRequest&) { return reply; });
  }
  std::string Url() const { return server.Origin() + "/a.zip"; }

  PrivateTemp temp;
  testsupport::HttpServer server;
  std::unique_ptr<net::Client> client = newClient();
};

TEST_F(DownloadTest, StreamsTheBodyIntoANewTemporaryArchive) {
  const std::string body(3 * 1024 * 1024 + 17, 'k');
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<int64_t> total;
  } cases[] = {
      {"announced length", {.body = body}, int64_t(body.size())},
      {"no Content-Length", {.body = body, .closeDelimited = true}, std::nullopt},
      {"chunked", {.body = body, .chunked = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    Serve(c.reply);
    std::vector<std::pair<int64_t, std::optional<int64_t>>> told;
    auto path = downloadToTemp(*client, Url(), [&](int64_t n, std::optional<int64_t> total) { told.emplace_back(n, total); });
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(testsupport::ReadFileOrEmpty(*path), body);
    const std::string name = path->substr(temp.path().size() + 1);
    EXPECT_TRUE(name.starts_with("ffxiv-dalamud-") && name.ends_with(".zip")) << *path;
    EXPECT_EQ(temp.Files(), std::vector<std::string>{name});
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), std::make_pair(int64_t(body.size()), c.total));
    for (size_t i = 1; i < told.size(); ++i) EXPECT_LE(told[i - 1].first, told[i].first);
    EXPECT_EQ(DalamudLog().Lines(),
              std::vector<std::string>{base::Sprintf("downloaded %s (%d bytes)", Url(), body.size())});
    ASSERT_TRUE(sys::RemoveFile(*path));
  }
}

TEST_F(DownloadTest, FailuresLeaveNoFileBehind) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::string error;
  } cases[] = {
      {"not found", {.status = 404, .body = "gone"}, "status 404"},
      {"server error", {.status = 503}, "status 503"},
      {"cut short", {.body = std::string(1000, 'x'), .contentLength = 2000}, "truncated download: got 1000 of 2000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    Serve(c.reply);
    auto path = downloadToTemp(*client, Url(), [](int64_t, std::optional<int64_t>) {});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(), c.error);
    EXPECT_TRUE(temp.Files().empty());
    EXPECT_TRUE(DalamudLog().Lines().empty());
  }
}

TEST_F(DownloadTest, TransportErrorsComeBackUnchanged) {
  testsupport::HttpServer closed;
  closed.Start();
  const std::string origin = closed.Origin();
  closed.Stop();
  auto path = downloadToTemp(*client, origin + "/a.zip");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Text(), "request to " + origin + ": connection refused");
  EXPECT_TRUE(temp.Files().empty());
}

}  // namespace
}  // namespace dalamud
