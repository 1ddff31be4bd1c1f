// The HTTP client over real TLS, against the servers of tests/support/tls_rig.py
// (which runs this program): natively through libcurl trusting the rig's
// authority for these requests only, under Wine through WinHTTP with the
// authority trusted in the prefix.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/json_read.h"
#include "net/http.h"
#include "net/internal/transport.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

// The byte a large body must hold at offset. The offset / 251 term keeps the pattern from
// repeating every 256 bytes: offset 0 gives 0 and offset 256 gives 1792 + 1, which is 1 in the low
// byte, so a block lost or doubled on such a boundary shows.
char PatternByte(int64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xff); }

// What the rig tells about itself, with helpers that look things up in it. The json at() calls
// throw on a missing key, so a rig that lacks an entry fails the test instead of yielding an empty
// address.
struct Rig {
  nlohmann::json info;

  std::string Origin(std::string_view server) const { return info.at("origins").at(std::string(server)); }
  std::string Plain() const { return info.at("plain"); }

  // Goes through NewTransport rather than NewClient because only TransportOptions can carry the
  // authority file. Redirects, deadline and error wording still come from the shared client.
  std::unique_ptr<Client> NewTestClient() const {
    return internal::NewClientWith({}, internal::NewTransport({.caFile = info.at("caFile")}));
  }

  // Every request the rig's servers received, as the control server lists them.
  nlohmann::json Seen() const {
    // Asks with the product's own client, so reading the log does not depend on the rig's
    // authority. A request or parse that fails gives an empty array.
    auto r = NewClient()->Do(Request{.url = info.at("control").get<std::string>() + "/seen"});
    if (!r) return nlohmann::json::array();
    auto body = r->ReadAll();
    auto parsed = base::ParseJson(body ? *body : "");
    return parsed ? *parsed : nlohmann::json::array();
  }
  std::vector<nlohmann::json> SeenBy(std::string_view server) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : Seen()) {
      if (e.at("server") == server) out.push_back(e);
    }
    return out;
  }
};

// The rig is loaded once and shared by the tests of the suite. A fatal assertion in SetUpTestSuite
// only leaves that function, with rig_ still null; the check in SetUp then stops each test before
// it would use the pointer.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* file = std::getenv("KESTRUNE_TLS_RIG");
    ASSERT_NE(file, nullptr) << "run through tests/support/tls_rig.py";
    auto parsed = base::ParseJson(testsupport::ReadFileOrEmpty(file));
    ASSERT_TRUE(parsed) << file;
    rig_ = new Rig{*parsed};
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(rig_, nullptr); }

  static Rig* rig_;
};
Rig* Https::rig_ = nullptr;

TEST_F(Https, TrustedCertificateCarriesBodyAndHeadersBothWays) {
  // 204803 bytes exceed the 16384 that one TLS record can carry, so the upload needs at least 13
  // records, and the odd 3 keeps the last from being full.
  std::string body(200 * 1024 + 3, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = PatternByte(static_cast<int64_t>(i) * 3);
  Request post{.method = "POST", .url = rig_->Origin("trusted") + "/echo?case=intact&lng=en", .body = body};
  post.headers.Set("User-Agent", "SQEXAuthor/2.0.0(Windows 6.2; ja-jp; a14fcb8eb7)");
  post.headers.Set("Cookie", "_rsid=\"\"");
  post.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  auto client = rig_->NewTestClient();
  auto r = client->Do(post);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("x-patch-unique-id"), "uid-over-tls");
  auto echoed = r->ReadAll();
  ASSERT_TRUE(echoed) << echoed.error().Text();
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not two bodies of 200 KB.
  EXPECT_TRUE(*echoed == body) << "echo of " << body.size() << " bytes came back as " << echoed->size();

  auto seen = rig_->SeenBy("trusted");
  // Exactly one entry is expected, so this must run before /big is requested, and no test placed
  // ahead of this one may get a request through to the trusted server.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at("method"), "POST");
  EXPECT_EQ(seen[0].at("target"), "/echo?case=intact&lng=en");
  EXPECT_TRUE(base::Base64Decode(seen[0].at("body").get<std::string>()) == body);
  // The map's keys are case-sensitive, so the names must be logged in the case they were set in. A
  // header that never arrived reads as an empty string and fails its comparison.
  std::map<std::string, std::string> headers;
  for (const auto& h : seen[0].at("headers")) headers[h.at(0)] = h.at(1);
  EXPECT_EQ(headers["User-Agent"], "SQEXAuthor/2.0.0(Windows 6.2; ja-jp; a14fcb8eb7)");
  EXPECT_EQ(headers["Cookie"], "_rsid=\"\"");
  EXPECT_EQ(headers["Content-Type"], "application/x-www-form-urlencoded");

  // A body of many TLS records, read in the caller's chunks.
  auto big = client->Do(Request{.url = rig_->Origin("trusted") + "/big"});
  ASSERT_TRUE(big) << big.error().Text();
  const int64_t size = rig_->info.at("bigSize");
  EXPECT_EQ(big->contentLength, size);
  char buffer[5000];
  int64_t total = 0;
  int64_t wrong = 0;
  // A read of 0 bytes is the end of the body. Each chunk is checked from its place in the whole:
  // after a first read of 5000 bytes, buffer[0] must equal PatternByte(5000). Wrong bytes are
  // counted, not asserted one by one, so a damaged body gives one failure.
  for (;;) {
    auto n = big->body->Read(buffer);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    for (size_t i = 0; i < *n; ++i) wrong += buffer[i] != PatternByte(total + static_cast<int64_t>(i));
    total += static_cast<int64_t>(*n);
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(wrong, 0);
}

// Each request carries credentials in its body and a sid in its query. The exact error text shows
// that only the origin is named, and the log shows that the refusal came before any request was
// sent.
TEST_F(Https, RefusedCertificateSendsNothingAndSaysSo) {
  auto client = rig_->NewTestClient();
  for (const char* server : {"untrusted", "wrongname", "expired"}) {
    Request post{.method = "POST", .url = rig_->Origin(server) + "/echo?sid=secret", .body = "sqexid=user&password=pw"};
    auto r = client->Do(post);
    ASSERT_FALSE(r) << server;
    EXPECT_EQ(r.error().Text(), "request to " + rig_->Origin(server) + ": server certificate not accepted") << server;
    EXPECT_TRUE(base::Is(r.error(), ErrCertificate)) << server;
  }
  // The same client still reaches a server it trusts.
  auto ok = client->Do(Request{.url = rig_->Origin("trusted") + "/echo?case=after-refusals"});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  // Looked up only after a later request has succeeded, so the refusals are known not to have
  // broken the client.
  for (const char* server : {"untrusted", "wrongname", "expired"}) {
    EXPECT_EQ(rig_->SeenBy(server).size(), 0u) << server << " received a request";
  }
}

TEST_F(Https, ProductClientDoesNotTrustTheTestAuthorityOnItsOwn) {
  // Only the transport told to trust the rig's authority does so natively;
  // the product's client uses the system's roots.
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the authority is trusted for the whole prefix";
#else
  // The first test reaches this same server with the rig's authority loaded, so trust is the only
  // thing that can make this request fail here.
  auto r = NewClient()->Do(Request{.url = rig_->Origin("trusted") + "/echo?case=product"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "request to " + rig_->Origin("trusted") + ": server certificate not accepted");
#endif
}

// The first exchange succeeds and its answer points to plain http. The client must stop there,
// since following would put the password on the wire unencrypted; the error names the origin that
// sent the redirect, not its target.
TEST_F(Https, RedirectFromHttpsToHttpIsRefused) {
  Request post{.method = "POST", .url = rig_->Origin("trusted") + "/to-plain", .body = "password=pw"};
  auto r = rig_->NewTestClient()->Do(post);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "request to " + rig_->Origin("trusted") + ": refused a redirect from https to http");
  EXPECT_EQ(rig_->SeenBy("plain").size(), 0u);
}

}  // namespace
}  // namespace net
