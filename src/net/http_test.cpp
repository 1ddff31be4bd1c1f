// The HTTP client against the loopback server: natively this is the libcurl
// adapter, under Wine the WinHTTP one; both must give the same answers.
#include "net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/format.h"
#include "net/internal/transport.h"
#include "tests/support/http_server.h"

namespace net {
namespace {

using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::HttpServer;

// For requests that stall before anything arrives: any limit ends them the
// same way.
constexpr auto kShortLimit = std::chrono::milliseconds(500);
// For a request whose headers and first bytes must arrive before the limit:
// on a loaded machine (and under Wine) one exchange has taken over 500 ms.
constexpr auto kBodyLimit = std::chrono::seconds(5);
constexpr auto kLongStall = std::chrono::seconds(60);  // ended early by the server's Stop

// The method stays at Request's default, and the tests rely on that to reach handlers registered
// under "GET".
Request Get(std::string url) { return Request{.url = std::move(url)}; }

// A byte pattern that a reader can check at any offset.
char PatternByte(int64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xff); }

TEST(Headers, SetReplacesEveryEarlierValueKeepingItsPlace) {
  Headers h;
  h.Add("Accept", "a");
  h.Add("X-Two", "1");
  h.Add("accept", "b");
  // The list holds Accept: a, X-Two: 1 and accept: b at this point. Set matches names without
  // regard to case, writes "c" into the first entry under its old spelling and drops the later
  // one. A name not yet present, such as X-New, goes to the end.
  h.Set("ACCEPT", "c");
  h.Set("X-New", "n");
  using List = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(h.List(), (List{{"Accept", "c"}, {"X-Two", "1"}, {"X-New", "n"}}));
  EXPECT_EQ(h.Get("x-two"), "1");
  EXPECT_EQ(h.Get("missing"), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so the count in server.Requests() starts from
// nothing every time. SetUp starts the server first; the tests then register handlers while it is
// already running.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }
  std::string Url(std::string_view path) const { return server.Origin() + std::string(path); }
  // No handle on the client is kept past the return, so the body a test reads afterwards has to
  // work without the caller holding the client.
  base::Result<Response> Fetch(std::string_view path, ClientOptions options = {}) {
    return NewClient(options)->Do(Get(Url(path)));
  }

  // As a fixture member the server outlives the locals of a test body. Handlers that capture such
  // locals by reference are therefore good only for requests made before the body returns.
  HttpServer server;
};

TEST_F(HttpClientTest, PassesAnyStatusThrough) {
  // No Location: a 3xx without one is an answer like any other.
  for (int status : {200, 201, 302, 400, 404, 409, 410, 418, 500, 503}) {
    // Each round registers the same method and path again, and the newest handler has to win:
    // otherwise the second round would still see 200 and "body 200". The status is captured by
    // value because the loop variable changes.
    server.Handle("GET", "/status", [status](const HttpRequest&) {
      return HttpReply{.status = status, .body = base::Sprintf("body %d", status)};
    });
    auto r = Fetch("/status");
    // A 404 or 503 has to arrive as a value with its body readable. The error side of the result
    // is for exchanges that gave no usable answer.
    ASSERT_TRUE(r) << status << ": " << r.error().Text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->ReadAll(), base::Sprintf("body %d", status)) << status;
  }
}

TEST_F(HttpClientTest, ResponseHeadersAreFoundWithoutRegardToCase) {
  server.Handle("GET", "/h", [](const HttpRequest&) {
    return HttpReply{.headers = {{"X-Patch-Unique-Id", "uid-1"}, {"x-lower", "v"}}, .body = "ok"};
  });
  auto r = Fetch("/h");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->headers.Get("x-patch-unique-id"), "uid-1");
  EXPECT_EQ(r->headers.Get("X-LOWER"), "v");
  // The handler sets no length, so the 2 is what the server announces for "ok".
  EXPECT_EQ(r->contentLength, 2);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  server.Handle("POST", "/form", [](const HttpRequest&) { return HttpReply{}; });
  server.Handle("PUT", "/put", [](const HttpRequest&) { return HttpReply{}; });
  const std::string binary("a=1&b=%2B+\0\xff\xfe", 12);
  Request post{.method = "POST", .url = Url("/form?lng=en&rgn=3"), .body = binary};
  post.headers.Set("User-Agent", "FFXIV PATCH CLIENT");
  post.headers.Set("X-Hash-Check", "first");
  // This replaces the value set one line up although the spelling differs. Sending both lines
  // would leave the receiver to choose between "first" and "enabled".
  post.headers.Set("x-hash-check", "enabled");
  post.headers.Set("Cookie", "_rsid=\"\"");
  Request put{.method = "PUT", .url = Url("/put"), .body = "payload"};
  put.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  auto client = NewClient();
  // One client sends both requests in turn, which fixes the order for the checks below: seen[0] is
  // the POST and seen[1] the PUT.
  for (const Request* req : {&post, &put}) {
    auto r = client->Do(*req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200);
  }

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/form?lng=en&rgn=3");
  // The comparison is byte for byte. A client that stops at the zero byte, or encodes %2B or +
  // once more, fails here.
  EXPECT_EQ(seen[0].body, binary);
  EXPECT_EQ(seen[0].HeaderValues("User-Agent"), std::vector<std::string>{"FFXIV PATCH CLIENT"});
  // HeaderValues yields every line of that name, so a second line left over from the earlier Set
  // would show up as an extra element.
  EXPECT_EQ(seen[0].HeaderValues("X-Hash-Check"), std::vector<std::string>{"enabled"});
  EXPECT_EQ(seen[0].Header("Cookie"), "_rsid=\"\"");
  // Nothing the caller did not ask for that changes meaning.
  EXPECT_EQ(seen[0].Header("Content-Type"), std::nullopt);
  // libcurl can add Expect: 100-continue to a request with a body by itself, which makes it wait
  // for an interim answer before sending the body.
  EXPECT_EQ(seen[0].Header("Expect"), std::nullopt);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "payload");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, ReadsALargeBodyInTheCallersChunks) {
  // The size is 1280 buffers of 4096 bytes plus 17 bytes, so the reads cannot all be full ones and
  // a short read must not be taken for the end.
  constexpr int64_t kSize = 5 * 1024 * 1024 + 17;
  server.Handle("GET", "/big", [](const HttpRequest&) {
    // The bytes are computed from their offset as they are sent, so the reader can check them with
    // PatternByte without a second copy of the body.
    return HttpReply{.generatedSize = kSize, .generate = [](int64_t offset, std::span<char> out) {
                       for (size_t i = 0; i < out.size(); ++i) out[i] = PatternByte(offset + static_cast<int64_t>(i));
                     }};
  });
  auto r = Fetch("/big");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->contentLength, kSize);
  char buffer[4096];
  int64_t total = 0;
  int64_t wrong = 0;
  for (;;) {
    auto n = r->body->Read(buffer);
    ASSERT_TRUE(n) << n.error().Text();
    // Zero bytes in a successful result is the one sign of the end; a failure comes through the
    // error side instead.
    if (*n == 0) break;
    ASSERT_LE(*n, sizeof buffer);
    // Each byte is checked against its offset in the whole body, so a lost, doubled or swapped
    // chunk is noticed. The division by 251 in the pattern keeps it from repeating every 256
    // bytes: offset 0 gives 0, offset 256 gives 1. Mismatches are counted, not reported one by
    // one, to keep a failure readable.
    for (size_t i = 0; i < *n; ++i) wrong += buffer[i] != PatternByte(total + static_cast<int64_t>(i));
    total += static_cast<int64_t>(*n);
  }
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(wrong, 0);
  // Reading past the end must give 0 again and not an error. WinHttpBody does this with its ended_
  // flag, which answers before WinHTTP is called.
  EXPECT_EQ(r->body->Read(buffer), 0u) << "the end stays the end";
}

TEST_F(HttpClientTest, ReadAllStopsAtTheCap) {
  server.Handle("GET", "/text", [](const HttpRequest&) { return HttpReply{.body = "0123456789abcdef"}; });
  struct Case {
    std::optional<size_t> cap;
    std::string first;
    std::string rest;
  };
  // The text has 16 bytes, so the caps lie below, exactly on and above its length, and the last
  // case has no cap. Reaching the cap is a success, not an error.
  for (const Case& c : {Case{10, "0123456789", "abcdef"}, Case{16, "0123456789abcdef", ""},
                        Case{100, "0123456789abcdef", ""}, Case{std::nullopt, "0123456789abcdef", ""}}) {
    auto r = Fetch("/text");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ReadAll(c.cap), c.first) << c.first;
    // The second call continues where the first stopped. With a cap of 10 it must find "abcdef",
    // which it would not if the first call had taken more from the body and thrown it away.
    EXPECT_EQ(r->ReadAll(), c.rest) << "the rest is left unread";
  }
}

TEST_F(HttpClientTest, BodyShorterThanAnnouncedIsAnError) {
  server.Handle("GET", "/short", [](const HttpRequest&) {
    // The explicit contentLength overrides the real size: 2000 bytes are announced and 1000 are
    // sent.
    return HttpReply{.body = std::string(1000, 'x'), .contentLength = 2000};
  });
  auto r = Fetch("/short?session=secret");
  // The headers arrive complete, so Do succeeds. The missing bytes can only be noticed while the
  // body is read.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->contentLength, 2000);
  std::string got;
  auto st = r->ReadAllInto(got);
  ASSERT_FALSE(st);
  // The message names the origin and leaves out the path and query, so a session value in the
  // address does not end up in logs. WinHttpBody never writes the two counts; they have to be
  // added above the adapter.
  EXPECT_EQ(st.error().Text(), "request to " + server.Origin() + ": body ended after 1000 of 2000 bytes");
  EXPECT_TRUE(base::Is(st.error(), ErrTruncatedBody));
  EXPECT_EQ(got, std::string(1000, 'x')) << "what was read stays with the caller";
}

TEST_F(HttpClientTest, BodyEndsAtItsAnnouncedLength) {
  // What a server sends past its Content-Length is not part of the body.
  // Wine's WinHTTP hands on what it buffered with the headers.
  server.Handle("GET", "/long", [](const HttpRequest&) {
    // The header announces 10 bytes while 1010 are sent. With oneWrite the surplus leaves the
    // server together with the headers, so it can already be buffered when the first read happens.
    return HttpReply{.headers = {{"Content-Length", "10"}}, .body = "0123456789" + std::string(1000, '!'),
                     .closeDelimited = true, .oneWrite = true};
  });
  auto r = Fetch("/long");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->contentLength, 10);
  // WinHttpBody hands out whatever WinHTTP reports as available and does not look at
  // Content-Length, so the cut after 10 bytes has to happen above it.
  auto body = r->ReadAll();
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "0123456789");
}

TEST_F(HttpClientTest, BodyWithoutContentLengthRunsToItsEnd) {
  server.Handle("GET", "/close", [](const HttpRequest&) { return HttpReply{.body = "until close", .closeDelimited = true}; });
  server.Handle("GET", "/chunked", [](const HttpRequest&) { return HttpReply{.body = "in chunks", .chunked = true}; });
  for (auto [path, body] : {std::pair{"/close", "until close"}, std::pair{"/chunked", "in chunks"}}) {
    auto r = Fetch(path);
    ASSERT_TRUE(r) << r.error().Text();
    // Without an announced length there is nothing to count against. The end is the closed
    // connection in one case and the last chunk in the other, and the chunk framing must not
    // appear in the text.
    EXPECT_EQ(r->contentLength, std::nullopt) << path;
    EXPECT_EQ(r->ReadAll(), body) << path;
  }
}

TEST_F(HttpClientTest, HeadAnswerHasNoBodyDespiteItsLength) {
  server.Handle("HEAD", "/file", [](const HttpRequest&) { return HttpReply{.body = std::string(500, 'z')}; });
  auto r = NewClient()->Do(Request{.method = "HEAD", .url = Url("/file")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->contentLength, 500);
  // An announced length of 500 with 0 bytes received would look like a truncated body for a GET.
  // For HEAD it is the normal answer and must read as empty without an error.
  EXPECT_EQ(r->ReadAll(), "");
}

TEST_F(HttpClientTest, WholeRequestLimitCoversHeadersRedirectsAndBody) {
  server.Handle("GET", "/stall-head", [](const HttpRequest&) { return HttpReply{.body = "late", .delay = kLongStall}; });
  server.Handle("GET", "/stall-body", [](const HttpRequest&) {
    return HttpReply{.body = std::string(100, 'b'), .stallAfter = 10, .stallFor = kLongStall};
  });
  // The redirect itself is answered at once and the stall comes in the second exchange, so this
  // path shows that the limit also holds for what follows a redirect.
  server.Handle("GET", "/hop", [](const HttpRequest&) {
    return HttpReply{.status = 302, .headers = {{"Location", "/stall-head?sid=secret"}}};
  });
  const std::string timedOut = "request to " + server.Origin() + ": timed out after 500ms";
  for (const char* path : {"/stall-head?sid=secret", "/hop"}) {
    // No headers of a final answer arrive, so the error comes from Do itself and there is no
    // response to read.
    auto r = Fetch(path, {.timeout = kShortLimit});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().Text(), timedOut) << path;
    EXPECT_TRUE(base::Is(r.error(), ErrTimeout)) << path;
  }

  // Here the headers and ten bytes arrive, so Do succeeds and the limit strikes during the read.
  // The body has to keep the request's deadline for that, as WinHttpBody does with its shared
  // pointer.
  auto r = Fetch("/stall-body?sid=secret", {.timeout = kBodyLimit});
  ASSERT_TRUE(r) << r.error().Text();
  std::string got;
  auto st = r->ReadAllInto(got);
  ASSERT_FALSE(st);
  // The limit is printed in the largest fitting unit: 5 seconds reads "5s", while the 500
  // milliseconds above read "500ms".
  EXPECT_EQ(st.error().Text(), "request to " + server.Origin() + ": timed out after 5s");
  EXPECT_TRUE(base::Is(st.error(), ErrTimeout));
  EXPECT_EQ(got, std::string(10, 'b'));
}

// With a stall limit a body may take longer than the whole limit while bytes
// keep coming; one that stops coming ends after the stall limit. The headers
// still have the whole limit.
TEST_F(HttpClientTest, StallLimitEndsAStalledBodyNotASlowOne) {
  constexpr auto kStall = std::chrono::seconds(2);
  // Twelve pieces 250 ms apart: longer than the whole limit, never a stall.
  const std::string slow(12, 's');
  server.Handle("GET", "/slow", [&](const HttpRequest&) {
    // Twelve pieces have eleven gaps between them, at least 2.75 s in all, which is past the whole
    // limit of 2 s. Each single gap is only an eighth of the stall limit.
    return HttpReply{.body = slow, .trickleBytes = 1, .trickleGap = std::chrono::milliseconds(250)};
  });
  server.Handle("GET", "/stall-body", [](const HttpRequest&) {
    return HttpReply{.body = std::string(100, 'b'), .stallAfter = 10, .stallFor = kLongStall};
  });
  server.Handle("GET", "/stall-head", [](const HttpRequest&) { return HttpReply{.body = "late", .delay = kLongStall}; });
  // Both limits have the same length, so the error text alone tells which one ended a request.
  const ClientOptions options{.timeout = kStall, .stallLimit = kStall};

  auto r = Fetch("/slow", options);
  ASSERT_TRUE(r) << r.error().Text();
  // This passes only if the deadline moves on as bytes arrive. The WinHTTP adapter allows for that
  // by asking the deadline for its current value before each read.
  EXPECT_EQ(r->ReadAll(), slow);

  r = Fetch("/stall-body?sid=secret", options);
  ASSERT_TRUE(r) << r.error().Text();
  std::string got;
  auto st = r->ReadAllInto(got);
  ASSERT_FALSE(st);
  // The words "without data" mark the stall limit. The last case below lacks them because its
  // headers never arrive and the whole limit applies.
  EXPECT_EQ(st.error().Text(), "request to " + server.Origin() + ": timed out after 2s without data");
  EXPECT_TRUE(base::Is(st.error(), ErrTimeout));
  EXPECT_EQ(got, std::string(10, 'b'));

  r = Fetch("/stall-head", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "request to " + server.Origin() + ": timed out after 2s");
}

// /r/N answers with a redirect to /r/N-1; /r/0 is the end of the chain. The
// Location alternates between a full address and a path.
void RedirectChain(HttpServer& server, int statusCode, int length) {
  for (int i = 1; i <= length; ++i) {
    // The server is captured by reference and asked for its origin when a request comes in, so it
    // has to outlive the handlers. The step and status are copied.
    server.Handle("GET", base::Sprintf("/r/%d", i), [&server, i, statusCode](const HttpRequest&) {
      std::string next = base::Sprintf("/r/%d", i - 1);
      // Odd steps send a full address and even ones a path: /r/3 leads to the origin plus /r/2,
      // and /r/2 leads to just /r/1. The client has to resolve the second form against the address
      // it is at.
      return HttpReply{.status = statusCode, .headers = {{"Location", i % 2 ? server.Origin() + next : next}}};
    });
  }
  server.Handle("GET", "/r/0", [](const HttpRequest&) { return HttpReply{.body = "end"}; });
}

TEST_F(HttpClientTest, NineRedirectsAreFollowedTheTenthEndsTheRequest) {
  RedirectChain(server, 302, 10);
  auto nine = Fetch("/r/9");
  ASSERT_TRUE(nine) << nine.error().Text();
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->ReadAll(), "end");
  // The first request and nine followed redirects make ten.
  EXPECT_EQ(server.Requests().size(), 10u);

  auto ten = Fetch("/r/10");
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().Text(), "request to " + server.Origin() + ": stopped after 10 redirects");
  // The second fetch asks for /r/10 down to /r/1, ten more requests. The answer from /r/1 is the
  // tenth redirect, so /r/0 is not asked for this time.
  EXPECT_EQ(server.Requests().size(), 20u) << "the tenth redirect is not followed";
}

TEST_F(HttpClientTest, RedirectToAnAddressThatCannotBeSentEndsTheRequest) {
  server.Handle("GET", "/spaced", [](const HttpRequest&) {
    return HttpReply{.status = 302, .headers = {{"Location", "/a b?sid=secret"}}};
  });
  auto r = Fetch("/spaced");
  ASSERT_FALSE(r);
  // The WinHTTP adapter sends paths without escaping them, so the space would go into the request
  // line as it is. The error does not repeat the Location, whose query may hold a session value.
  EXPECT_EQ(r.error().Text(), "request to " + server.Origin() + ": redirect to an unusable address");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectKeepsOrDropsTheMethodByStatus) {
  for (const char* path : {"/to303", "/to307"}) {
    server.Handle("POST", path, [this, path](const HttpRequest&) {
      // The path is compared as a string_view because == on two const char pointers would compare
      // addresses, not text.
      return HttpReply{.status = std::string_view(path) == "/to303" ? 303 : 307, .headers = {{"Location", Url("/land")}}};
    });
  }
  server.Handle("GET", "/land", [](const HttpRequest&) { return HttpReply{.body = "got"}; });
  server.Handle("POST", "/land", [](const HttpRequest&) { return HttpReply{.body = "posted"}; });
  auto client = NewClient();
  struct Case {
    const char* path;
    const char* method;
    const char* body;
    const char* answer;
  };
  // A 303 turns the POST into a GET without a body, while a 307 repeats method and body. /land
  // answers "got" or "posted" by method, so the answer shows which one arrived.
  for (const Case& c : {Case{"/to303", "GET", "", "got"}, Case{"/to307", "POST", "form", "posted"}}) {
    Request req{.method = "POST", .url = Url(c.path), .body = "form"};
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    auto r = client->Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ReadAll(), c.answer) << c.path;
    // The newest recorded request is the one that followed the redirect.
    const HttpRequest landed = server.Requests().back();
    EXPECT_EQ(landed.method, c.method) << c.path;
    EXPECT_EQ(landed.body, c.body) << c.path;
  }
}

TEST_F(HttpClientTest, RedirectWithAnEmptyLocationIsTheAnswer) {
  for (int status : {301, 302, 303, 307, 308}) {
    server.Handle("POST", "/login", [status](const HttpRequest&) {
      return HttpReply{.status = status, .headers = {{"Location", ""}}, .body = "moved nowhere"};
    });
    // The server's record grows over all five rounds, so each round compares with the count it
    // started from.
    const size_t before = server.Requests().size();
    auto r = NewClient()->Do(Request{.method = "POST", .url = Url("/login"), .body = "password=secret"});
    ASSERT_TRUE(r) << status << ": " << r.error().Text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->ReadAll(), "moved nowhere") << status;
    // An empty reference resolves to the address it came from. Following it would send the form to
    // /login again, and for a 307 or 308 with its body.
    EXPECT_EQ(server.Requests().size(), before + 1) << status << ": the form was sent once";
  }
}

// Requests on their way to another origin lose the body's replay and the
// credentials; within the origin everything carries over.
TEST_F(HttpClientTest, RedirectToAnotherOriginNeverResendsTheBody) {
  // The second server listens on its own port, and a different port is enough to make a different
  // origin.
  HttpServer other;
  other.Handle("POST", "/land", [](const HttpRequest&) { return HttpReply{.body = "posted"}; });
  other.Handle("GET", "/land", [](const HttpRequest&) { return HttpReply{.body = "got"}; });
  other.Start();
  server.Handle("POST", "/land", [](const HttpRequest&) { return HttpReply{.body = "posted here"}; });
  // A case with a non-empty error expects a refusal; with an empty one the answer's body is
  // compared instead. The status alone does not decide: a 307 to the other origin is refused with
  // "form" as body, but followed when the body is empty, since there is nothing to resend.
  struct Case {
    int status;
    std::string location;
    std::string body;  // of the first request
    std::string error;  // or the answer's body
    std::string answer;
  } cases[] = {
      {307, other.Origin() + "/land", "form", "refused to send the request body on to " + other.Origin(), ""},
      {308, other.Origin() + "/land", "form", "refused to send the request body on to " + other.Origin(), ""},
      {307, other.Origin() + "/land", "", "", "posted"},
      {303, other.Origin() + "/land", "form", "", "got"},
      {307, "/land", "form", "", "posted here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Sprintf("%d to %s with %q", c.status, c.location, c.body));
    server.Handle("POST", "/move", [&c](const HttpRequest&) {
      return HttpReply{.status = c.status, .headers = {{"Location", c.location}}};
    });
    const size_t before = other.Requests().size();
    auto r = NewClient()->Do(Request{.method = "POST", .url = Url("/move"), .body = c.body});
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "request to " + server.Origin() + ": " + c.error);
      // The refusal has to come before the second exchange; an error after sending would already
      // have given the form away.
      EXPECT_EQ(other.Requests().size(), before) << "nothing reached the other origin";
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ReadAll(), c.answer);
  }
}

TEST_F(HttpClientTest, CredentialsAndHostStayWithTheirHost) {
  // The same loopback server under another host name.
  const std::string otherHost = base::Sprintf("http://localhost:%d", server.Port());
  server.Handle("GET", "/land", [](const HttpRequest&) { return HttpReply{.body = "landed"}; });
  struct Case {
    std::string location;
    bool kept;
    std::string host;  // the Host header that arrives
  } cases[] = {
      {otherHost + "/land", false, base::Sprintf("localhost:%d", server.Port())},
      {"/land", true, "fixed.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server.Handle("GET", "/hop", [&c](const HttpRequest&) {
      return HttpReply{.status = 302, .headers = {{"Location", c.location}}};
    });
    Request req = Get(Url("/hop"));
    req.headers.Set("Cookie", "_rsid=\"\"");
    req.headers.Set("Authorization", "Bearer secret");
    // A Host header set by the caller overrides the one derived from the address. It must survive
    // a redirect within the host, but towards another host it would name the wrong one, so the
    // target's own host and port are expected there.
    req.headers.Set("Host", "fixed.invalid");
    req.headers.Set("User-Agent", "SQEXAuthor/2.0.0");
    auto r = NewClient()->Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ReadAll(), "landed");
    const HttpRequest landed = server.Requests().back();
    ASSERT_EQ(landed.path, "/land");
    EXPECT_EQ(landed.Header("Cookie"), c.kept ? std::optional<std::string>("_rsid=\"\"") : std::nullopt);
    EXPECT_EQ(landed.Header("Authorization"), c.kept ? std::optional<std::string>("Bearer secret") : std::nullopt);
    EXPECT_EQ(landed.Header("Host"), c.host);
    // The User-Agent is no credential and goes along in both cases, so dropping all the caller's
    // headers would be wrong too.
    EXPECT_EQ(landed.Header("User-Agent"), "SQEXAuthor/2.0.0");
  }
}

// An adapter stand-in that answers every exchange with a redirect to the
// same place, for addresses that no loopback server can serve.
class RedirectingTransport final : public internal::Transport {
 public:
  explicit RedirectingTransport(std::string location) : location_(std::move(location)) {}
  // The parsed address and the deadline are ignored and nothing goes over the network; the
  // request's address is recorded before the redirect is returned.
  base::Result<Response> RoundTrip(const Request& request, const internal::Url&,
                                   std::shared_ptr<const internal::Deadline>) override {
    seen_.push_back(request.url);
    Response r{.status = 302};
    r.headers.Set("Location", location_);
    return r;
  }
  std::vector<std::string>& seen() { return seen_; }

 private:
  std::string location_;
  std::vector<std::string> seen_;
};

TEST(HttpClient, RedirectFromHttpsToHttpIsRefused) {
  auto transport = std::make_unique<RedirectingTransport>("http://plain.invalid/login");
  // The reference is taken before the pointer is moved into the client. It stays valid as long as
  // the client, which then owns the transport, is alive.
  RedirectingTransport& fake = *transport;
  auto client = internal::NewClientWith({}, std::move(transport));
  auto r = client->Do(Get("https://secure.invalid/oauth/login?sid=secret"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "request to https://secure.invalid: refused a redirect from https to http");
  // One recorded address means that the refusal came before the plain http address was handed to
  // the transport.
  EXPECT_EQ(fake.seen(), std::vector<std::string>{"https://secure.invalid/oauth/login?sid=secret"});
}

TEST_F(HttpClientTest, NoCookieIsKeptOrSentBack) {
  server.Handle("GET", "/login", [this](const HttpRequest&) {
    return HttpReply{.status = 302, .headers = {{"Set-Cookie", "sid=fromredirect; Path=/"}, {"Location", Url("/after")}}};
  });
  server.Handle("GET", "/after", [](const HttpRequest&) {
    return HttpReply{.headers = {{"Set-Cookie", "sid=fromanswer; Path=/"}}, .body = "ok"};
  });
  // All three requests share this client, so a cookie stored from one answer would have the chance
  // to appear in a later request.
  auto client = NewClient();
  for (const char* path : {"/login", "/after", "/login"}) {
    Request req = Get(Url(path));
    req.headers.Set("Cookie", "_rsid=\"\"");
    auto r = client->Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ReadAll(), "ok");
  }
  auto seen = server.Requests();
  // Each /login costs two requests, itself and /after, and the direct /after costs one: 2 + 1 + 2
  // = 5.
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& req : seen) {
    // Exactly one value is expected, the caller's own. This holds for the redirected requests too,
    // which come right after an answer that set a cookie.
    EXPECT_EQ(req.HeaderValues("Cookie"), std::vector<std::string>{"_rsid=\"\""}) << req.target;
  }
}

TEST_F(HttpClientTest, CallersAcceptEncodingGetsTheBytesUndecoded) {
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x00\x00\x4a\x9b\xb1\x5c"
      "\x0b\x00\x00\x00",
      31);  // python3: gzip.compress(b"hello, gzip", mtime=0)
  server.Handle("GET", "/gz", [&](const HttpRequest&) {
    return HttpReply{.headers = {{"Content-Encoding", "gzip"}}, .body = gzipped};
  });
  Request req = Get(Url("/gz"));
  req.headers.Set("Accept-Encoding", "gzip, deflate");
  auto r = NewClient()->Do(req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->headers.Get("Content-Encoding"), "gzip");
  // The 31 counts the compressed bytes. A client that decoded on its own would deliver the 11
  // bytes of "hello, gzip", which fit neither this length nor the Content-Encoding header.
  EXPECT_EQ(r->contentLength, 31);
  EXPECT_EQ(r->ReadAll(), gzipped);
  EXPECT_EQ(server.Requests().at(0).Header("Accept-Encoding"), "gzip, deflate");
}

TEST(HttpClient, RefusedConnectionNamesTheOriginOnly) {
  HttpServer gone;
  gone.Start();
  const std::string origin = gone.Origin();
  // A server that has run and stopped leaves a port on which nothing should be listening, so the
  // connection is refused at once and does not time out.
  gone.Stop();
  auto r = NewClient()->Do(Get(origin + "/http/win32/ffxivneo_release_game/2024.01.01/SESSIONID?token=abc"));
  ASSERT_FALSE(r);
  // The path holds a session segment and the query a token, and neither may show in the text. The
  // WinHTTP adapter maps ERROR_WINHTTP_CANNOT_CONNECT to this same wording.
  EXPECT_EQ(r.error().Text(), "request to " + origin + ": connection refused");
}

TEST(HttpClient, RejectsUnusableRequestsBeforeSending) {
  Request badHeader = Get("http://127.0.0.1:1/");
  // The WinHTTP adapter joins headers into one text with CRLF after each, so a line break inside a
  // value would become a header line of its own. The shared check has to stop it before any
  // adapter sees it.
  badHeader.headers.Set("X-Bad", "a\r\nInjected: yes");
  struct Case {
    Request request;
    std::string error;
  };
  const Case cases[] = {
      {Get("ftp://example.invalid/file"), "invalid request URL: unsupported scheme \"ftp\""},
      {Get("http:///path"), "invalid request URL: missing host"},
      {Get("https://example.invalid:99999/"), "invalid request URL: bad port"},
      {Get("https://user:pw@example.invalid/"), "invalid request URL: user information is not supported"},
      {Get("https://example.invalid/a b"), "invalid request URL: control character or space"},
      {Get("http://a:b:1/"), "invalid request URL: bad host"},
      {Get("http://x::1]:81/"), "invalid request URL: bad host"},
      {Get("http://[fe80::1%25eth0]/"), "invalid request URL: bad IPv6 host"},
      {Get("http://[example.invalid]/"), "invalid request URL: bad IPv6 host"},
      {badHeader, "invalid request header \"X-Bad\""},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    auto r = client->Do(c.request);
    ASSERT_FALSE(r) << c.request.url;
    // These texts have no "request to" prefix with an origin, unlike errors from an exchange: the
    // request is turned down before one begins.
    EXPECT_EQ(r.error().Text(), c.error) << c.request.url;
  }
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  // The answer is the request's own query, which lets each thread recognise its answer.
  server.Handle("GET", "/echo", [](const HttpRequest& r) { return HttpReply{.body = r.query}; });
  auto client = NewClient();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run;
    // the client and the counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string query = base::Sprintf("t=%d&i=%d", t, i);
        auto r = client->Do(Get(Url("/echo?" + query)));
        // All 20 queries differ, so an answer delivered to the wrong thread counts as wrong just
        // like a failed request.
        if (!r || r->ReadAll() != query) ++wrong;
      }
    });
  }
  // The threads use the client and the counter by reference, so they must all have ended before
  // the counter is read and the locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace net
