/*
 * Checks what an account request carries: the computer identifier and the user agent built on it,
 * the common headers, and the referer expanded from a template. Functions that take plain values
 * are called with fixed inputs. The frontierReferer tests instead run a loopback Services server,
 * whose handler plays the launcher configuration and whose record shows what was sent. A Service
 * keeps its first template, so a test that needs another answer makes a new Services and a new
 * Service.
 */
#include "auth/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/testing/services.h"
#include "auth/service.h"
#include "sys/environment.h"
#include "tests/support/temp_dir.h"

namespace auth {
namespace {

using testsupport::ScopedEnv;

TEST(ComputerID, WorkedExample) {
  // Host PC01, USER unset, 8 processors: PC01ffxivwindows8 in UTF-16LE.
  EXPECT_EQ(computerIdFrom("PC01", "", 8), "a14fcb8eb7");
  // An explicit "ffxiv" must match the empty user above, since that is the name an empty one
  // stands for; a different user must change the result.
  EXPECT_EQ(computerIdFrom("PC01", "ffxiv", 8), "a14fcb8eb7");
  EXPECT_NE(computerIdFrom("PC01", "bob", 8), "a14fcb8eb7");
}

TEST(ComputerID, FromThisMachine) {
  const std::string host = sys::HostName().value_or("");
  // Unset and empty are separate states of the variable, and both must fall back to "ffxiv".
  for (std::optional<std::string> user : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("USER", user);
    const std::string id = ComputerID();
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(id, computerIdFrom(host, "ffxiv", sys::ProcessorCount()));
    // The identifier is five bytes in hex whose sum is a multiple of 256. For a14fcb8eb7 that is
    // 161 + 79 + 203 + 142 + 183 = 768, or 3 * 256.
    unsigned sum = 0;
    for (size_t i = 0; i < 10; i += 2) sum += std::stoul(id.substr(i, 2), nullptr, 16);
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(UserAgent(), "SQEXAuthor/2.0.0(Windows 6.2; ja-jp; " + id + ")");
  }
  // A name outside ASCII must come through the environment as the same text, or the two
  // identifiers differ.
  ScopedEnv env("USER", "zoë");
  EXPECT_EQ(ComputerID(), computerIdFrom(host, "zoë", sys::ProcessorCount()));
}

TEST(SetCommonHeaders, SevenHeadersReplacingEarlierOnes) {
  // Unset, empty and a value holding a line break all give the default language; the last would
  // otherwise start a header line of its own.
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, "en-US,en;q=0.5"},
      {"", "en-US,en;q=0.5"},
      {"ja-JP", "ja-JP"},
      {"de\r\nX-Injected: 1", "en-US,en;q=0.5"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("FFXIV_ACCEPT_LANGUAGE", c.env);
    net::Request r;
    // Set in another letter case beforehand, so the size check below fails if the old entries are
    // kept beside the new ones.
    r.headers.Set("referer", "old");
    r.headers.Set("ACCEPT", "old");
    // The "{0}" must arrive unchanged: expanding the template is the work of expandReferer, not of
    // this function.
    setCommonHeaders(r, "https://ref.invalid/x?a={0}");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Accept",
         "image/gif, image/jpeg, image/pjpeg, application/x-ms-application, application/xaml+xml, "
         "application/x-ms-xbap, */*"},
        {"Referer", "https://ref.invalid/x?a={0}"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept-Language", c.want},
        {"User-Agent", UserAgent()},
        {"Connection", "Keep-Alive"},
        {"Cookie", "_rsid=\"\""},
    };
    // Names and values are fixed; their order on the wire is not.
    EXPECT_EQ(r.headers.List().size(), want.size());
    for (const auto& [name, value] : want) EXPECT_EQ(r.headers.Get(name), value) << name;
  }
}

TEST(ExpandReferer, PlaceholdersAndUtcMinute) {
  using namespace std::chrono;
  // The 999 milliseconds show that the time is cut to the minute and not rounded: 13:07:59.999
  // still gives 13-07.
  const auto at = [](int h, int m, int s) {
    return sys_days(year(2024) / 5 / 1) + hours(h) + minutes(m) + seconds(s) + milliseconds(999);
  };
  EXPECT_EQ(expandReferer("https://w.invalid/?rc_lang={0}&time={1}", at(13, 7, 59)),
            "https://w.invalid/?rc_lang=en_us&time=2024-05-01-13-07");
  EXPECT_EQ(expandReferer("{1}", at(13, 8, 0)), "2024-05-01-13-08");
  EXPECT_EQ(expandReferer("{1}", at(0, 0, 0)), "2024-05-01-00-00");
  // A placeholder is replaced wherever it occurs, while "{1" without its closing brace stays as it
  // is.
  EXPECT_EQ(expandReferer("{0}/{0}{1", at(23, 59, 59)), "en_us/en_us{1");
  EXPECT_EQ(expandReferer("https://plain.invalid/", at(1, 2, 3)), "https://plain.invalid/");
}

// The launcher configuration answers, and what frontierReferer then yields.
TEST(FrontierReferer, LauncherConfiguration) {
  // Ends at "time=" because the minute that follows comes from the running clock; for the same
  // reason the results are compared by prefix.
  const std::string fallback = "/v740/index.html?rc_lang=en_us&time=";  // on the server's origin
  // The status plays no part: a 500 with a usable body is accepted. The member name matches in any
  // letter case, but the exact spelling wins when both are present.
  struct Case {
    std::string name;
    Reply reply;
    std::string want;  // prefix of the referer
  } cases[] = {
      {"good", {200, {}, R"({"frontierUrl":"https://f.invalid/{0}/{1}"})"}, "https://f.invalid/en_us/"},
      {"error status with good body", {500, {}, R"({"FRONTIERURL":"https://f.invalid/500","x":1})"},
       "https://f.invalid/500"},
      {"exact name preferred", {200, {}, R"({"FrontierUrl":"https://f.invalid/b","frontierUrl":"https://f.invalid/a"})"},
       "https://f.invalid/a"},
      {"not JSON", {500, {}, "<html>Internal error</html>"}, fallback},
      {"empty url", {200, {}, R"({"frontierUrl":""})"}, fallback},
      {"null url", {200, {}, R"({"frontierUrl":null})"}, fallback},
      {"url not a text", {200, {}, R"({"frontierUrl":5})"}, fallback},
      {"not an object", {200, {}, R"(["https://f.invalid/"])"}, fallback},
      {"line break in url", {200, {}, R"({"frontierUrl":"https://f.invalid/\r\nX: y"})"}, fallback},
      {"no connection", {.noResponse = true}, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Services services([&](const Seen&) { return c.reply; });
    auto service = services.NewService();
    const std::string want = c.want == fallback ? services.Origin() + fallback : c.want;
    // The call after << runs only if the check fails, and it reuses the fixed template, so it adds
    // no request to the count below.
    EXPECT_TRUE(frontierReferer(*service).starts_with(want)) << frontierReferer(*service);
    const auto seen = services.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/Launcher/GetLauncherClientConfig");
    // No headers of its own: none of the common ones.
    for (const char* name : {"Referer", "Cookie", "Accept-Language"}) {
      EXPECT_EQ(seen[0].headers.Get(name), std::nullopt) << name;
    }
  }
}

TEST(FrontierReferer, FetchedOnceUnderConcurrentCallersAndNeverRetried) {
  std::atomic<int> calls = 0;
  Services services([&](const Seen&) {
    // The first answer is an error page; the service then recovers.
    if (calls++ == 0) {
      // Holds the first fetch open so that the other threads call while it is still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return Reply{502, {}, "Bad gateway"};
    }
    return Reply{200, {}, R"({"frontierUrl":"https://f.invalid/"})"};
  });
  auto service = services.NewService();
  const std::string fallback = services.Origin() + "/v740/";
  // Sized before the threads start: each one writes its own element, and the vector must not move
  // its elements meanwhile.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = frontierReferer(*service); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_TRUE(g.starts_with(fallback)) << g;
  // The handler would now give a good answer, but the fallback from the failed fetch is already
  // fixed for this Service.
  EXPECT_TRUE(frontierReferer(*service).starts_with(fallback));
  EXPECT_EQ(calls.load(), 1);
}

TEST(OriginHost, HostAndPort) {
  EXPECT_EQ(originHost("https://account.invalid"), "account.invalid");
  EXPECT_EQ(originHost("http://127.0.0.1:41234"), "127.0.0.1:41234");
  // The brackets of an IPv6 address stay, as they keep its colons apart from the port's.
  EXPECT_EQ(originHost("http://[::1]:8080"), "[::1]:8080");
}

}  // namespace
}  // namespace auth
