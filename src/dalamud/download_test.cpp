/*
 * Runs downloadToTemp and removeStaleArchives against a local HTTP server whose answers the tests
 * script for one path, /a.zip. A test installs a handler, downloads, and then compares the file,
 * the error text, the progress reports, the log and the list of files in the private temporary
 * directory. A PartialDownload passed to successive calls carries a cut-off part from one attempt
 * to the next, and the Range headers the server recorded show whether it was used. The log and the
 * server's request list build up as calls are made, so loops clear the log or note the request
 * count before the call they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "dalamud/provision.h"
#include "dalamud/testing/provision.h"
#include "sys/file.h"
#include "sys/process.h"
#include "tests/support/http_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace dalamud {
namespace {

using provisiontest::DalamudLog;
using provisiontest::PrivateTemp;
using testsupport::HttpReply;
using testsupport::HttpRequest;

// Members are destroyed in reverse order: the client goes before the server it talks to, and the
// temporary directory goes last, once neither can still be using it.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DalamudLog().Clear();
    server.Start();
  }
  // Installs one fixed answer for the path, replacing the handler before it. The reply is captured
  // by value, so the handler does not depend on the caller's case staying alive.
  void Serve(HttpReply reply) {
    server.Handle("GET", "/a.zip", [reply](const HttpRequest&) { return reply; });
  }
  std::string Url() const { return server.Origin() + "/a.zip"; }

  PrivateTemp temp;
  testsupport::HttpServer server;
  std::unique_ptr<net::Client> client = newClient();
};

TEST_F(DownloadTest, StreamsTheBodyIntoANewTemporaryArchive) {
  // 3 MiB plus 17 is 3145745 bytes: far more than one read is likely to bring, and no multiple of
  // a power-of-two buffer, so the last piece is a short one.
  const std::string body(3 * 1024 * 1024 + 17, 'k');
  struct Case {
    const char* name;
    HttpReply reply;
    // The total the observer must be told. It is unset where the reply states no length, since the
    // client cannot know the size before the body ends.
    std::optional<int64_t> total;
  } cases[] = {
      {"announced length", {.body = body}, int64_t(body.size())},
      {"no Content-Length", {.body = body, .closeDelimited = true}, std::nullopt},
      {"chunked", {.body = body, .chunked = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared as a whole below, so lines from the case before must go first.
    DalamudLog().Clear();
    Serve(c.reply);
    std::vector<std::pair<int64_t, std::optional<int64_t>>> told;
    auto path = downloadToTemp(*client, Url(), [&](int64_t n, std::optional<int64_t> total) { told.emplace_back(n, total); });
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(testsupport::ReadFileOrEmpty(*path), body);
    // The name is what follows the directory and its separator, hence the + 1.
    const std::string name = path->substr(temp.path().size() + 1);
    EXPECT_TRUE(name.starts_with("ffxiv-dalamud-") && name.ends_with(".zip")) << *path;
    // Equality with a single name also shows that no second temporary file was left beside the
    // archive.
    EXPECT_EQ(temp.Files(), std::vector<std::string>{name});
    ASSERT_FALSE(told.empty());
    // The last report must carry the full count even when the total was never known: (3145745,
    // unset) for the chunked body.
    EXPECT_EQ(told.back(), std::make_pair(int64_t(body.size()), c.total));
    // Counts may repeat between reports but must not go back.
    for (size_t i = 1; i < told.size(); ++i) EXPECT_LE(told[i - 1].first, told[i].first);
    EXPECT_EQ(DalamudLog().Lines(),
              std::vector<std::string>{base::Sprintf("downloaded %s (%d bytes)", Url(), body.size())});
    // On success the file belongs to the caller. Left in place, it would break the single-file
    // check of the next case.
    ASSERT_TRUE(sys::RemoveFile(*path));
  }
}

// No PartialDownload is passed here, so even the 1000 bytes that did arrive in the short body have
// to be deleted by the call itself.
TEST_F(DownloadTest, FailuresLeaveNoFileBehind) {
  struct Case {
    const char* name;
    HttpReply reply;
    // The whole error text. The short body sends 1000 bytes under a Content-Length of 2000, which
    // gives "got 1000 of 2000 bytes".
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
    // A failure is reported through the result alone; the log line is for finished downloads.
    EXPECT_TRUE(DalamudLog().Lines().empty());
  }
}

// The archive as a service that honours a Range while If-Range still names
// its version, as HTTP servers do; cutAt ends the connection after that many
// bytes of the answer's body.
struct Archive {
  std::string body;
  std::string etag;  // empty: no validator at all
  // When false, a Range is ignored and the whole body goes out with the default status, as HTTP
  // permits.
  bool ranges = true;
  // Counts bytes of the answer, not of the archive, and must not exceed them: resize() would pad a
  // shorter body instead of cutting it.
  std::optional<size_t> cutAt;
};
HttpReply ServeArchive(const Archive& a, const HttpRequest& r) {
  HttpReply reply{.body = a.body};
  if (!a.etag.empty()) reply.headers.emplace_back("ETag", a.etag);
  auto range = r.Header("Range");
  // A Range that comes without If-Range, or with the tag of another version, falls through to the
  // whole body. The client then receives the new archive in the same answer, with no second
  // request.
  if (a.ranges && range && range->starts_with("bytes=") && r.Header("If-Range") == a.etag) {
    // For "bytes=1000-" the text after the first six characters is "1000-", and stoul stops at the
    // dash.
    const size_t from = std::stoul(range->substr(6));
    reply.status = 206;
    // The end position is inclusive, so 3000 bytes continued from 1000 read "bytes
    // 1000-2999/3000".
    reply.headers.emplace_back("Content-Range", base::Sprintf("bytes %d-%d/%d", from, a.body.size() - 1, a.body.size()));
    reply.body = a.body.substr(from);
  }
  if (a.cutAt) {
    // The length is taken before the cut. In the other order the answer would announce just what
    // it sends and would look complete.
    reply.contentLength = reply.body.size();
    reply.body.resize(*a.cutAt);
  }
  return reply;
}

TEST_F(DownloadTest, AnAttemptCutShortIsContinuedWhileTheArchiveIsTheSame) {
  std::string body(3000, '\0');
  // Byte values depend on their position, and i / 7 breaks the 256-byte cycle of i * 31, so a rest
  // joined at the wrong offset does not compare equal.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 7);
  const std::string changed(2500, 'n');
  struct Case {
    const char* name;
    Archive first;   // cut short after 1000 bytes
    Archive second;  // the next attempt
    // Unset where nothing may be continued: If-Range needs a strong validator, so a W/ tag or no
    // tag at all means starting from the first byte.
    std::optional<std::string> range;  // what the next attempt asks for
    std::string result;
  } cases[] = {
      {"the same archive", {body, "\"v1\""}, {body, "\"v1\""}, "bytes=1000-", body},
      {"the archive changed meanwhile", {body, "\"v1\""}, {changed, "\"v2\""}, "bytes=1000-", changed},
      {"a service that sends it whole", {body, "\"v1\""}, {body, "\"v1\"", false}, "bytes=1000-", body},
      {"a weak validator", {body, "W/\"v1\""}, {body, "W/\"v1\""}, std::nullopt, body},
      {"no validator", {body, ""}, {body, ""}, std::nullopt, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    // Lives across both calls of one case: the first fills it, the second continues from it or
    // drops it. A fresh one per case keeps parts from leaking into the next.
    PartialDownload kept;
    Archive first = c.first;
    first.cutAt = 1000;
    server.Handle("GET", "/a.zip", [first](const HttpRequest& r) { return ServeArchive(first, r); });
    auto cut = downloadToTemp(*client, Url(), {}, &kept);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Text(), "truncated download: got 1000 of 3000 bytes");
    EXPECT_EQ(temp.Files().size(), c.range ? 1u : 0u) << "bytes worth continuing are kept, no others";

    server.Handle("GET", "/a.zip", [second = c.second](const HttpRequest& r) { return ServeArchive(second, r); });
    // The server's list holds requests from earlier calls too, so the count before the call is
    // what tells one new request from several.
    const size_t before = server.Requests().size();
    std::vector<int64_t> told;
    auto path = downloadToTemp(*client, Url(), [&](int64_t n, std::optional<int64_t>) { told.push_back(n); }, &kept);
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(testsupport::ReadFileOrEmpty(*path), c.result);
    const auto asked = server.Requests();
    // One request is enough even when the archive changed, because the answer to a failed If-Range
    // is already the whole new body.
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back().Header("Range"), c.range);
    // The count includes the kept bytes: a continued download ends at 3000 although its second
    // answer carried just 2000.
    EXPECT_EQ(told.back(), static_cast<int64_t>(c.result.size()));
    // Continuing takes all three: a Range was sent, the service honours it, and the tag still
    // matches. With "v2" against "v1" the Range goes out, yet nothing is resumed.
    const bool continued = c.range && c.second.ranges && c.second.etag == c.first.etag;
    EXPECT_EQ(DalamudLog().Count(base::Sprintf("resuming %s at byte 1000", Url())), continued ? 1 : 0);
    EXPECT_EQ(DalamudLog().Count(base::Sprintf("downloaded %s (%d bytes)", Url(), c.result.size())), 1);
    // A single file means the kept part either became the archive or was removed when the download
    // started again.
    EXPECT_EQ(temp.Files().size(), 1u);
    ASSERT_TRUE(sys::RemoveFile(*path));
  }

  // What a run kept and never continued goes with it.
  {
    // The block ends the life of this PartialDownload before the last check, since its destruction
    // is what removes the part.
    PartialDownload kept;
    Archive first{body, "\"v1\""};
    first.cutAt = 1000;
    server.Handle("GET", "/a.zip", [first](const HttpRequest& r) { return ServeArchive(first, r); });
    ASSERT_FALSE(downloadToTemp(*client, Url(), {}, &kept));
    EXPECT_EQ(temp.Files().size(), 1u);
  }
  EXPECT_TRUE(temp.Files().empty());
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// One attempt of a download that keeps what was cut short: the answers it
// gets, in turn, the Range it sends with each request, and how it ends.
struct Attempt {
  // Handed out one per request; the last one repeats if more requests come.
  std::vector<HttpReply> answers;
  // One entry per expected request, unset for a request without a Range. Two entries mean the call
  // itself gave up the part and asked again from the start.
  std::vector<std::optional<std::string>> ranges;
  std::string error;  // empty: the archive comes back whole
};

// The seed shifts every byte, so patterns with seeds 1 and 2 differ at each position and a file
// mixed from both matches neither.
std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + i / 7 + seed);
  return s;
}

#ifdef _WIN32
// Wine's WinHTTP ends a chunked body whose connection closed before its last
// chunk as if it were whole; nothing above it can tell.
constexpr bool kChunkedCutSeen = false;
#else
constexpr bool kChunkedCutSeen = true;
#endif

// What was kept is continued only with the same archive, whatever answers
// came between; an answer that says the archive changed starts it again,
// and one that is only passing keeps the part.
TEST_F(DownloadTest, AKeptPartGrowsOnlyWithTheSameArchive) {
  // Two versions of one size: only a validator tells them apart.
  const std::string v1 = pattern(3000, 1);
  const std::string v2 = pattern(3000, 2);
  const Headers tag1 = {{"ETag", "\"v1\""}};
  const Headers tag2 = {{"ETag", "\"v2\""}};
  const Headers date = {{"Last-Modified", "Tue, 01 Jul 2025 10:00:00 GMT"}};
  // A body whose connection ends after `sent` bytes of it (all when unset).
  auto whole = [](const std::string& body, Headers headers, std::optional<size_t> sent = {}) {
    HttpReply reply{.headers = std::move(headers), .body = body};
    if (sent) {
      // The full length is announced before the body is shortened, which is what makes the client
      // see a truncated download.
      reply.contentLength = body.size();
      reply.body.resize(*sent);
    }
    return reply;
  };
  // No length stated (the body ends with the connection): stalling after
  // `sent` bytes. A stall, since a body of no stated length cut short looks
  // whole.
  auto unsized = [](const std::string& body, Headers headers, size_t sent) {
    // The hour outlasts the one-second stall limit of the client used below, so the attempt ends
    // by timeout and not by the server closing.
    return HttpReply{.headers = std::move(headers), .body = body, .closeDelimited = true, .stallAfter = sent,
                     .stallFor = std::chrono::hours(1)};
  };
  // The same reply in chunks, its connection cut after `sent` bytes.
  auto inChunksCut = [](HttpReply reply, size_t sent) {
    // The count is relative to the reply's own body: for a 206 that starts at 1000, cutting at 500
    // leaves the client with bytes 0 to 1499.
    reply.body = reply.body.substr(0, sent);
    reply.contentLength.reset();
    reply.chunked = true;
    reply.withoutLastChunk = true;
    return reply;
  };
  // The body from `from` on, as a 206; `total` false gives "/*".
  auto part = [&whole](const std::string& body, size_t from, Headers headers, std::optional<size_t> sent = {},
                       bool total = true) {
    headers.emplace_back("Content-Range", base::Sprintf("bytes %d-%d/%s", from, body.size() - 1,
                                                        total ? base::Sprintf("%d", body.size()) : "*"));
    HttpReply reply = whole(body.substr(from), std::move(headers), sent);
    reply.status = 206;
    return reply;
  };
  auto status = [](int code, Headers headers = {}) { return HttpReply{.status = code, .headers = std::move(headers)}; };

  // The "1s" comes from the stall limit of the client built below; the two have to change
  // together.
  const std::string stalled = "request to " + server.Origin() + ": timed out after 1s without data";
  // The usual first attempt: it leaves 1000 bytes of v1 with a strong tag, which the following
  // attempts may build on.
  const Attempt cutAt1000 = {{whole(v1, tag1, 1000)}, {std::nullopt}, "truncated download: got 1000 of 3000 bytes"};
  const Attempt unsizedAt1000 = {{unsized(v1, tag1, 1000)}, {std::nullopt}, stalled};
  const Attempt theRestFrom1500 = {{part(v1, 1500, tag1)}, {"bytes=1500-"}, ""};
  struct Case {
    const char* name;
    // Run in order with one shared PartialDownload. An attempt with an error must leave the part
    // for the next; the last one succeeds.
    std::vector<Attempt> attempts;
    std::string result;
  };
  // Three outcomes are told apart. A 206 with the same strong tag or date grows the part: 1000
  // kept plus 500 sent makes the next request "bytes=1500-". An answer that cannot be tied to the
  // kept version, such as a 206 with a weak tag, a 412, or a 416 naming 2500, makes the same call
  // ask again without a Range. A 503, 500 or 429 ends the call and leaves the part. A 416 naming
  // exactly the 3000 bytes already held means that the part is the whole archive.
  std::vector<Case> cases = {
      {"no length, then a 206 cut short, then the rest",
       {unsizedAt1000, {{part(v1, 1000, tag1, 500)}, {"bytes=1000-"}, "truncated download: got 1500 of 3000 bytes"},
        theRestFrom1500},
       v1},
      {"no length, then a 206 in chunks cut short, then the rest",
       {unsizedAt1000,
        {{inChunksCut(part(v1, 1000, tag1), 500)}, {"bytes=1000-"}, "truncated download: got 1500 of 3000 bytes"},
        theRestFrom1500},
       v1},
      {"no length, then a 206 of no stated total cut short",
       {unsizedAt1000,
        {{part(v1, 1000, tag1, 500, false)}, {"bytes=1000-"}, "request to " + server.Origin() + ": body ended after 500 of 2000 bytes"},
        {{part(v1, 1500, tag1, {}, false)}, {"bytes=1500-"}, ""}},
       v1},
      {"no length, stalled after its last byte: a 416 of that total",
       {{{unsized(v1, tag1, 3000)}, {std::nullopt}, stalled},
        {{status(416, {{"Content-Range", "bytes */3000"}})}, {"bytes=3000-"}, ""}},
       v1},
      {"a 206 without a validator", {cutAt1000, {{part(v2, 1000, {}), whole(v2, {})}, {"bytes=1000-", std::nullopt}, ""}}, v2},
      {"a 206 with a weak validator",
       {cutAt1000, {{part(v2, 1000, {{"ETag", "W/\"v1\""}}), whole(v2, tag2)}, {"bytes=1000-", std::nullopt}, ""}}, v2},
      {"a 206 with the same date", {{{whole(v1, date, 1000)}, {std::nullopt}, cutAt1000.error}, {{part(v1, 1000, date)}, {"bytes=1000-"}, ""}}, v1},
      {"passing statuses, then a 206",
       {cutAt1000,
        {{status(503)}, {"bytes=1000-"}, "status 503"},
        {{status(500)}, {"bytes=1000-"}, "status 500"},
        {{status(429, {{"Retry-After", "1"}})}, {"bytes=1000-"}, "status 429"},
        {{part(v1, 1000, tag1)}, {"bytes=1000-"}, ""}},
       v1},
      {"a 200 of another version", {cutAt1000, {{whole(v2, tag2)}, {"bytes=1000-"}, ""}}, v2},
      {"a 412", {cutAt1000, {{status(412), whole(v2, tag2)}, {"bytes=1000-", std::nullopt}, ""}}, v2},
      {"a 416 of another total",
       {cutAt1000, {{status(416, {{"Content-Range", "bytes */2500"}}), whole(v2, tag2)}, {"bytes=1000-", std::nullopt}, ""}},
       v2},
      {"a 416 of no total", {cutAt1000, {{status(416), whole(v2, tag2)}, {"bytes=1000-", std::nullopt}, ""}}, v2},
  };
  if (kChunkedCutSeen) {
    // Chunks announce no total, so this first error can give no byte counts, yet the 1000 bytes
    // that came are still continued.
    cases.push_back({"chunked and cut, then a 206 cut short, then the rest",
                     {{{inChunksCut(whole(v1, tag1), 1000)}, {std::nullopt}, "request to " + server.Origin() + ": body ended early"},
                      {{part(v1, 1000, tag1, 500)}, {"bytes=1000-"}, "truncated download: got 1500 of 3000 bytes"},
                      theRestFrom1500},
                     v1});
  }
  // A short stall limit keeps the stalled cases to about a second each; the longer overall timeout
  // must not strike first, or the error text would differ.
  auto stalling = net::NewClient({.timeout = std::chrono::seconds(30), .stallLimit = std::chrono::seconds(1)});
  // A case that goes wrong stops there; the others still run.
  auto run = [&](const Case& c) {
    PartialDownload kept;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      const Attempt& attempt = c.attempts[i];
      SCOPED_TRACE(base::Sprintf("attempt %d", i + 1));
      // Shared, because the handler is a lambda that may not change its own captures, and removing
      // an answer must still show at the next request.
      auto answers = std::make_shared<std::vector<HttpReply>>(attempt.answers);
      server.Handle("GET", "/a.zip", [answers](const HttpRequest&) {
        HttpReply reply = answers->front();
        // The last answer stays, so an unexpected extra request gets a reply and appears as a
        // surplus entry in the ranges, instead of reading from an empty list.
        if (answers->size() > 1) answers->erase(answers->begin());
        return reply;
      });
      const size_t before = server.Requests().size();
      auto path = downloadToTemp(*stalling, Url(), {}, &kept);
      std::vector<std::optional<std::string>> ranges;
      const auto asked = server.Requests();
      for (size_t r = before; r < asked.size(); ++r) ranges.push_back(asked[r].Header("Range"));
      // Comparing the lists also checks the number of requests, so a silent retry would fail here.
      EXPECT_EQ(ranges, attempt.ranges);
      if (!attempt.error.empty()) {
        ASSERT_FALSE(path) << "took " << testsupport::ReadFileOrEmpty(*path).size() << " bytes for the archive";
        EXPECT_EQ(path.error().Text(), attempt.error);
        EXPECT_EQ(temp.Files().size(), 1u) << "the part is kept";
        continue;
      }
      ASSERT_TRUE(path) << path.error().Text();
      // Compared with == inside EXPECT_TRUE, which keeps a mismatch from printing thousands of
      // binary bytes.
      EXPECT_TRUE(testsupport::ReadFileOrEmpty(*path) == c.result) << "not the whole archive";
      EXPECT_EQ(i + 1, c.attempts.size());
      EXPECT_EQ(temp.Files().size(), 1u);
      ASSERT_TRUE(sys::RemoveFile(*path));
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
    // A run that stopped at a failed assertion may leave an archive behind; clearing it keeps the
    // file counts of the next case right.
    for (const auto& name : temp.Files()) ASSERT_TRUE(sys::RemoveFile(base::JoinPath({temp.path(), name})));
  }
}

// A run killed part way leaves its archive; the next one removes it, unless
// the process that wrote it still runs (and may be unpacking it).
TEST_F(DownloadTest, LeftoverArchivesGoOnceTheirOwnerIsGone) {
  const testsupport::OwnerChildren owners;
  ASSERT_TRUE(owners.ok());

  const std::string gone = base::Sprintf("ffxiv-dalamud-%d-a1.zip", owners.endedPid());
  const std::string busy = base::Sprintf("ffxiv-dalamud-%d-b2.zip", owners.runningPid());
  const std::string mine = base::Sprintf("ffxiv-dalamud-%d-c3.zip", sys::CurrentProcessId());
  const std::string unnamed = "ffxiv-dalamud-Xy12ab.zip";  // no owner's number in it
  // The last two names match just one half of the pattern, the prefix or the .zip ending, and so
  // must survive.
  for (const std::string& name : {gone, busy, mine, unnamed, std::string("ffxiv-dalamud-1-x.txt"), std::string("other.zip")}) {
    ASSERT_TRUE(sys::WriteFileAll(base::JoinPath({temp.path(), name}), "zip"));
  }
  removeStaleArchives();
  auto left = temp.Files();
  // The helper's own directory may be listed among the files; it is no leftover of a download.
  std::erase(left, base::BaseName(owners.recordsDir()));
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {busy, mine, "ffxiv-dalamud-1-x.txt", "other.zip"};
  std::sort(want.begin(), want.end());
  // This process's own archive stays for the same reason as the busy one: its owner is running.
  // The name without a number has no owner to wait for and goes.
  EXPECT_EQ(left, want);
  auto lines = DalamudLog().Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"removed leftover " + base::JoinPath({temp.path(), gone}),
                                             "removed leftover " + base::JoinPath({temp.path(), unnamed})}));

  // A new archive carries this process's number.
  Serve({.body = "zip"});
  auto path = downloadToTemp(*client, Url());
  ASSERT_TRUE(path) << path.error().Text();
  // This number is what a later removeStaleArchives goes by when it decides whether the owner
  // still runs.
  EXPECT_TRUE(base::BaseName(*path).starts_with(base::Sprintf("ffxiv-dalamud-%d-", sys::CurrentProcessId()))) << *path;
}

TEST_F(DownloadTest, TransportErrorsComeBackUnchanged) {
  // Starting and stopping a server yields an address that was just in use and has no listener any
  // more, so the connection is refused at once.
  testsupport::HttpServer closed;
  closed.Start();
  const std::string origin = closed.Origin();
  closed.Stop();
  auto path = downloadToTemp(*client, origin + "/a.zip");
  ASSERT_FALSE(path);
  // The text is the client's own, with no prefix added by downloadToTemp.
  EXPECT_EQ(path.error().Text(), "request to " + origin + ": connection refused");
  EXPECT_TRUE(temp.Files().empty());
}

}  // namespace
}  // namespace dalamud
