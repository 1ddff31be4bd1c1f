/*
 * Checks the login at two levels: parseLoginAnswer alone on page texts, and Login as a whole
 * against a Services instance whose handler comes from serve. The helpers params, success and
 * rejection build the page texts, and expectAnswer compares an outcome with a Want. Tests that go
 * over HTTP can then ask Services which requests arrived, to check their headers and bodies or
 * that the form was never sent. The debug dump is steered by an environment variable, so its
 * ScopedEnv has to live until Login returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "auth/auth.h"
#include "auth/internal/auth.h"
#include "base/format.h"
#include "base/path.h"
#include "auth/testing/services.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace auth {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The rgn value has to agree with the region passed to Login where this target is expected, which
// is 2.
const std::string kTopPage = "/oauth/ffxivarr/login/top?lng=en&rgn=2&isft=0&cssmode=1&isnew=1&launchver=3";
// The token pattern needs the tab before the tag and something between "input " and " name=". The
// token holds +, / and =, which form-encoding changes, so the body check further down shows that
// it was encoded.
const std::string kTokenPage = "<form>\n\t<input type=\"hidden\" name=\"_STORED_\" value=\"t0k+/=\">\n</form>";

std::string success(std::string_view params) { return "<script>window.external.user(\"login=auth,ok," + std::string(params) + "\");</script>"; }
std::string rejection(std::string_view message) { return "window.external.user(\"login=auth,ng,err," + std::string(message) + "\");"; }

// Fields 0..13 with the read ones given.
std::string params(std::string sid, std::string terms, std::string region, std::string playable, std::string expansion) {
  // Unread fields hold their own index, so the given values land at 1, 3, 5, 9 and 13. For
  // example, s, 1, 2, 1, 4 become "0,s,2,1,4,2,6,7,8,1,10,11,12,4".
  return "0," + sid + ",2," + terms + ",4," + region + ",6,7,8," + playable + ",10,11,12," + expansion;
}

// Exact texts; one ending in ": " must be that prefix around the HTTP
// client's own error, which it wraps.
void expectText(const base::Error& err, const std::string& want) {
  if (want.ends_with(": ")) {
    // Guards the dereference on the next line. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_NE(err.Unwrap(), nullptr) << err.Text();
    EXPECT_EQ(err.Text(), want + err.Unwrap()->Text());
  } else {
    EXPECT_EQ(err.Text(), want);
  }
}

// The defaults let a case replace one page by name: with only .login given, the top page still
// yields a token, so Login gets as far as sending the form.
struct Pages {
  Reply top{200, {}, kTokenPage};
  Reply login{200, {}, ""};
};

authtest::Handler serve(const Pages& pages) {
  // Captures the pages by copy, because callers pass a temporary that is gone before the first
  // request. The top page is matched by prefix since its target carries a query; the form's target
  // has to match exactly.
  return [pages](const Seen& s) {
    if (s.target.starts_with("/Launcher/")) return Reply{404, {}, "not found"};
    if (s.target.starts_with("/oauth/ffxivarr/login/top")) return pages.top;
    if (s.target == "/oauth/ffxivarr/login/login.send") return pages.login;
    return Reply{404, {}, ""};
  };
}

// A result, or else the error's text (see expectText).
struct Want {
  // When set, it decides the comparison and error is ignored; when empty, the call has to fail
  // with error.
  std::optional<auth::Result> result;
  std::string error;
};

void expectAnswer(const base::Result<auth::Result>& got, const Want& want) {
  if (want.result) {
    // Stops here on a failed result, since the lines below read its value.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->SessionId, want.result->SessionId);
    EXPECT_EQ(got->Region, want.result->Region);
    EXPECT_EQ(got->TermsAccepted, want.result->TermsAccepted);
    EXPECT_EQ(got->Playable, want.result->Playable);
    EXPECT_EQ(got->MaxExpansion, want.result->MaxExpansion);
  } else {
    ASSERT_FALSE(got.has_value());
    expectText(got.error(), want.error);
  }
}

// The table pins down how lenient each field is. The terms and playable flags are false only for
// exactly "0", so "00", "false" and an empty text count as true. Region is read as a number, so
// "01" and "+2" pass, but 3 is refused. Expansion may be negative, yet 9223372036854775808 is one
// more than an int64_t can hold and fails. A success text wins even when a rejection stands before
// it on the page.
TEST(LoginAnswer, Parsed) {
  struct Case {
    std::string name;
    std::string body;
    Want want;
  } cases[] = {
      {"exactly 14 fields", success(params("SID-12345", "1", "2", "1", "4")), {auth::Result{"SID-12345", 2, true, true, 4}, ""}},
      {"extra fields, zero flags", success(params("s", "0", "1", "0", "5") + ",14,15"), {auth::Result{"s", 1, false, false, 5}, ""}},
      {"only 0 is false", success(params("s", "00", "01", "false", "-1")), {auth::Result{"s", 1, true, true, -1}, ""}},
      {"empty flags are true", success(params("", "", "+2", "", "0")), {auth::Result{"", 2, true, true, 0}, ""}},
      {"success wins over rejection", rejection("no") + "\n" + success(params("s", "1", "1", "1", "3")), {auth::Result{"s", 1, true, true, 3}, ""}},
      {"13 fields", success("0,1,2,3,4,1,6,7,8,9,10,11,12"), {std::nullopt, "unrecognized login response (expected at least 14 fields, got 13)"}},
      {"region 3", success(params("s", "1", "3", "1", "3")), {std::nullopt, "unrecognized login response: bad region \"3\""}},
      {"region not a number", success(params("s", "1", "1x", "1", "3")), {std::nullopt, "unrecognized login response: bad region \"1x\""}},
      {"region empty", success(params("s", "1", "", "1", "3")), {std::nullopt, "unrecognized login response: bad region \"\""}},
      {"expansion empty", success(params("s", "1", "1", "1", "")), {std::nullopt, "unrecognized login response: bad expansion id \"\""}},
      {"expansion overflow", success(params("s", "1", "1", "1", "9223372036854775808")), {std::nullopt, "unrecognized login response: bad expansion id \"9223372036854775808\""}},
      {"rejected", rejection("ID or password is incorrect."), {std::nullopt, "login rejected: ID or password is incorrect."}},
      {"neither", "<html>maintenance</html>", {std::nullopt, "unrecognized login response"}},
  };
  for (const Case& c : cases) {
    // Names the case in failures reported from inside expectAnswer, whose own line numbers are the
    // same for every case.
    SCOPED_TRACE(c.name);
    expectAnswer(parseLoginAnswer(c.body), c.want);
  }
}

// The workflow tells a refusal from other failures by its kind and shows the
// service's own words; a message that merely reads like a refusal is none.
TEST(Login, RefusalIsKnownByItsKind) {
  const auto refused = parseLoginAnswer(rejection("ID or password is incorrect."));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrRejected));
  EXPECT_EQ(RejectionMessage(refused.error()), "ID or password is incorrect.");
  // Wrapping with %w puts "login: " before the text; the message must still come out without
  // either prefix.
  const base::Error wrapped = base::Errorf("login: %w", refused.error());
  EXPECT_EQ(RejectionMessage(wrapped), "ID or password is incorrect.");

  // Same text as the real refusal but without its kind, so a check that compared texts would
  // wrongly accept it.
  const base::Error lookalike("login rejected: ID or password is incorrect.");
  EXPECT_FALSE(base::Is(lookalike, ErrRejected));
  EXPECT_EQ(RejectionMessage(lookalike), std::nullopt);
}

// Through Login over HTTP: what only the exchange shows.
TEST(Login, Answers) {
  // The status 500 case shows that the body decides and not the status. Without a response the
  // expected text ends in ": ", so expectText demands the client's own error after it.
  struct Case {
    std::string name;
    Reply login;
    Want want;
  } cases[] = {
      {"success", {200, {}, success(params("SID-12345", "1", "2", "1", "4"))}, {auth::Result{"SID-12345", 2, true, true, 4}, ""}},
      {"status 500 with success", {500, {}, success(params("s", "1", "1", "1", "3"))}, {auth::Result{"s", 1, true, true, 3}, ""}},
      {"no response", {.noResponse = true}, {std::nullopt, "login request: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Services services(serve({.login = c.login}));
    auto service = services.NewService();
    expectAnswer(Login(*service, "user", "pass", "123456", 2), c.want);
  }
}

// The first page holds a valid token as well, so the restart demand has to take precedence over
// it. The second page fails only because no tab stands before its tag.
TEST(Login, TopPageFailures) {
  struct Case {
    Reply top;
    std::string want;
  } cases[] = {
      {{200, {}, "window.external.user(\"restartup\");\n" + kTokenPage}, "fetching login page: server demands a launcher restart (rare; try again)"},
      {{200, {}, "<input name=\"_STORED_\" value=\"x\">"}, "fetching login page: could not find _STORED_ token on login page"},
      {{.noResponse = true}, "fetching login page: "},
  };
  for (const Case& c : cases) {
    Services services(serve({.top = c.top}));
    auto service = services.NewService();
    auto got = Login(*service, "u", "p", "", 1);
    ASSERT_FALSE(got.has_value()) << c.want;
    expectText(got.error(), c.want);
    // A failed top page must end the login before the user's password is sent anywhere.
    EXPECT_TRUE(services.Requests("/oauth/ffxivarr/login/login.send").empty());
  }
}

TEST(Login, RequestsAsTheGameLauncherSendsThem) {
  Services services(serve({.login = {200, {}, success(params("s", "1", "1", "1", "1"))}}));
  // A stopped clock: the Referer names the minute, and the request and the
  // expectation below could fall on either side of a minute's end.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714568879123));
  // The chosen time lies 59.123 seconds into its minute, so a running clock would reach the next
  // minute in under a second.
  auto service = services.NewService([at] { return at; });
  ASSERT_TRUE(Login(*service, "a b", "p+&w \xc3\xab", "", 2).has_value());

  const auto top = services.Requests("/oauth/ffxivarr/login/top");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].method, "GET");
  EXPECT_EQ(top[0].target, kTopPage);
  // Uses the same service and therefore the same stopped clock as the request did.
  EXPECT_EQ(top[0].headers.Get("Referer"), frontierReferer(*service));
  EXPECT_EQ(top[0].headers.Get("User-Agent"), UserAgent());
  EXPECT_EQ(top[0].headers.Get("Content-Type"), std::nullopt);

  const auto login = services.Requests("/oauth/ffxivarr/login/login.send");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].method, "POST");
  // Keys are in byte order, where "_" (0x5F) comes before the lower-case letters. A space becomes
  // "+", so a real "+" has to be sent as %2B, and the two UTF-8 bytes of the last letter are
  // escaped one by one. The empty one-time password is still sent as a field.
  EXPECT_EQ(login[0].body, "_STORED_=t0k%2B%2F%3D&otppw=&password=p%2B%26w+%C3%AB&sqexid=a+b");
  // The form names the full address of the top page it came from, query included, unlike the top
  // page's own Referer.
  EXPECT_EQ(login[0].headers.Get("Referer"), services.Origin() + kTopPage);
  EXPECT_EQ(login[0].headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  const auto& sent = login[0].headers.List();
  // Counts entries in the raw list, because Get would return a single value and hide a duplicate
  // Host.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& h) { return h.first == "Host" || h.first == "host"; }), 1);
  EXPECT_EQ(login[0].headers.Get("Host"), std::string(originHost(services.Origin())));
  EXPECT_EQ(login[0].headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(login[0].headers.Get("Cookie"), "_rsid=\"\"");
  EXPECT_EQ(login[0].headers.Get("Accept-Encoding"), "gzip, deflate");
}

// Every occurrence of the session id is masked, not just the one in its field. The first four
// characters stay and the rest becomes three stars whatever its length: SID12345 gives SID1*** and
// SECRET9 gives SECR***. An id of four characters has nothing left to mask and stays as it is.
TEST(Login, DebugDumpMasksTheSessionId) {
  TempDir dir;
  const std::string dump = dir.Join("login.html");
  struct Case {
    std::string body, want;
  } cases[] = {
      {success(params("SID12345", "1", "1", "1", "1")) + " again SID12345",
       success(params("SID1***", "1", "1", "1", "1")) + " again SID1***"},
      // Parsing fails afterwards; the dump is still written and masked.
      {success("0,SECRET9,2,3,4,9,6,7,8,9,10,11,12,13"), success("0,SECR***,2,3,4,9,6,7,8,9,10,11,12,13")},
      {success(params("abcd", "1", "1", "1", "1")), success(params("abcd", "1", "1", "1", "1"))},
      {rejection("nope"), rejection("nope")},
  };
  for (const Case& c : cases) {
    // The dump replaces an older, longer file.
    dir.WriteFile("login.html", std::string(5000, 'z'));
    // Declared inside the loop so that each case's setting ends before the empty one below is
    // made.
    ScopedEnv env("FFXIV_DEBUG_LOGIN", dump);
    Services services(serve({.login = {200, {}, c.body}}));
    (void)Login(*services.NewService(), "u", "p", "", 1);
    EXPECT_EQ(testsupport::ReadFileOrEmpty(dump), c.want);
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    // Only the owner may read or write the dump, also when the file existed beforehand.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  }
  // Set but empty: nothing is written.
  dir.WriteFile("login.html", "keep");
  ScopedEnv env("FFXIV_DEBUG_LOGIN", "");
  Services services(serve({.login = {200, {}, success(params("s", "1", "1", "1", "1"))}}));
  ASSERT_TRUE(Login(*services.NewService(), "u", "p", "", 1).has_value());
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dump), "keep");
  // Just login.html is left in the directory, so Login created no other file beside it either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base::FsPath(dir.path())), {}), 1);
}

}  // namespace
}  // namespace auth
