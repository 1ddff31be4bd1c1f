/*
 * Checks how gate status bodies turn into a GateStatus or an error text, and what CheckGate sends
 * to get them. The parser is fed bodies directly; CheckGate runs against scripted services, whose
 * handler must also answer the launcher config request that the Referer needs. Error texts are
 * compared whole, except where the JSON decoder, the HTTP client or the URL parser supplies the
 * wording.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "auth/auth.h"
#include "auth/internal/auth.h"
#include "auth/services_test.h"

namespace auth {
namespace {

// A number means up unless it is zero, so -1 and 0.5 are up and 0.0 is not. A list that is missing
// or null gives an empty text, and member names match in any letter case.
TEST(ParseGateStatus, Bodies) {
  struct Case {
    std::string body;
    bool up;
    std::string message, news;
  } cases[] = {
      {R"({"status":1,"message":["a","b"],"news":[]})", true, "a\nb", ""},
      {R"({"status":0})", false, "", ""},
      {R"({"status":true,"message":null,"news":["n"]})", true, "", "n"},
      {R"({"status":false})", false, "", ""},
      {R"({"status":-1})", true, "", ""},
      {R"({"status":0.5})", true, "", ""},
      {R"({"status":0.0})", false, "", ""},
      {R"({"STATUS":2,"Message":["m"],"other":{}})", true, "m", ""},
  };
  for (const Case& c : cases) {
    auto got = parseGateStatus(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().Text();
    EXPECT_EQ(got->Up, c.up) << c.body;
    EXPECT_EQ(got->Message, c.message) << c.body;
    EXPECT_EQ(got->News, c.news) << c.body;
  }
}

// The text "1" is refused though the number 1 is accepted. A null body passes the object check and
// then fails as {} does, for want of a status. The lists are read before the status, so a bad one
// fails even beside a good status. Object members print in key order, a before b.
TEST(ParseGateStatus, Errors) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"status":"1"})", "gate status: unrecognized status value 1"},
      {"{}", "gate status: unrecognized status value <nil>"},
      {"null", "gate status: unrecognized status value <nil>"},
      {R"({"status":null})", "gate status: unrecognized status value <nil>"},
      {R"({"status":[1,"a"]})", "gate status: unrecognized status value [1 a]"},
      {R"({"status":{"b":1,"a":"x"}})", "gate status: unrecognized status value map[a:x b:1]"},
      {R"({"status":1,"message":"a"})", "gate status: json: member \"message\": want list of strings, got string"},
      {R"({"status":1,"news":[1]})", "gate status: json: member \"news\": want list of strings, got an item of kind number"},
      {"[1]", "gate status: json: want object, got list"},
  };
  for (const Case& c : cases) {
    auto got = parseGateStatus(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Not JSON, or cut short: the decoder's own wording follows the prefix.
  for (std::string_view body : {"", "<html>", R"({"status":1,"message":["a")"}) {
    auto got = parseGateStatus(body);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_TRUE(got.error().Text().starts_with("gate status: json: ")) << got.error().Text();
  }
}

// Runs f on a thread with a stack of the given size and waits for it.
void onSmallStack(size_t stackBytes, std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_attr_destroy(&attr);
  // f is this function's own parameter and may refer to the caller's locals, so the thread has to
  // end before this returns.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(ParseGateStatus, OddStatusValuesAreShownShortWhateverTheirShape) {
  // 20000 levels on the 256 KiB stack below leave about 13 bytes a level, so a parser or printer
  // that recursed would overflow it.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string longText(300, 'x');
  // The limit counts characters, not bytes: 100 a, one two-byte letter and 99 b are 200 characters
  // in 201 bytes. The dots appear when text was cut or when printing stopped with lists still
  // open, as it does for the deep case after 801 brackets.
  struct Case {
    std::string status, shown;
  } cases[] = {
      {deep, std::string(200, '[') + "..."},
      {"[[1,[2,{\"k\":[]}]],null]", "[[1 [2 map[k:[]]]] <nil>]"},
      {"\"" + longText + "\"", std::string(200, 'x') + "..."},
      {"[\"" + std::string(198, 'y') + "\"]", "[" + std::string(198, 'y') + "]"},  // 200 exactly: whole
      {"\"" + std::string(100, 'a') + "\u00fc" + std::string(150, 'b') + "\"",
       std::string(100, 'a') + "\u00fc" + std::string(99, 'b') + "..."},
  };
  // The whole parse on a stack of 256 KiB: what a login task can count on
  // with room to spare, and far less than one frame per nesting level.
  onSmallStack(256 * 1024, [&] {
    for (const Case& c : cases) {
      auto got = parseGateStatus(R"({"status":)" + c.status + "}");
      ASSERT_FALSE(got.has_value()) << c.status.substr(0, 40);
      EXPECT_EQ(got.error().Text(), "gate status: unrecognized status value " + c.shown) << c.status.substr(0, 40);
    }
  });
}

TEST(CheckGate, Queries) {
  using namespace std::chrono;
  std::vector<system_clock::time_point> times = {system_clock::time_point(milliseconds(1714568879123)),
                                                 system_clock::time_point(milliseconds(1714568879124))};
  size_t tick = 0;
  Services services([](const Seen& s) {
    if (s.target.starts_with("/Launcher/")) return Reply{200, {}, R"({"frontierUrl":"https://f.invalid/{1}"})"};
    return Reply{200, {}, R"({"status":1})"};
  });
  // CheckGate reads the clock twice, first for the _ parameter and then for the Referer. The first
  // call thus takes ...123 and ...124, and later reads stay at the last entry, which is why the
  // second query shows ...124.
  auto service = services.NewService([&] { return times[std::min(tick++, times.size() - 1)]; });
  ASSERT_TRUE(CheckGate(*service, "en").has_value());
  ASSERT_TRUE(CheckGate(*service, "ja").has_value());
  const auto seen = services.Requests("/worldStatus/");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/worldStatus/gate_status.json?lang=en&_=1714568879123");
  EXPECT_EQ(seen[1].target, "/worldStatus/gate_status.json?lang=ja&_=1714568879124");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.Get("Referer"), "https://f.invalid/2024-05-01-13-07");
  EXPECT_EQ(seen[0].headers.Get("Accept-Encoding"), "gzip, deflate");
  // Two gate checks but one config fetch: the Service keeps its template.
  EXPECT_EQ(services.Requests("/Launcher/").size(), 1u);
}

// The 503 case carries a good body to show that the HTTP status is checked before the body is
// parsed.
TEST(CheckGate, Failures) {
  struct Case {
    std::string lang;
    Reply reply;
    std::string want;
  } cases[] = {
      {"en", {503, {}, R"({"status":1})"}, "gate status: HTTP 503"},
      {"en", {.noResponse = true}, "gate status: "},
      {"en", {200, {}, R"({"status":"1"})"}, "gate status: unrecognized status value 1"},
  };
  for (const Case& c : cases) {
    // The 404 for the config has an empty body, so the Referer falls back to the built-in template
    // and the failure under test is the gate's own.
    Services services([&](const Seen& s) { return s.target.starts_with("/Launcher/") ? Reply{404} : c.reply; });
    auto got = CheckGate(*services.NewService(), c.lang);
    ASSERT_FALSE(got.has_value()) << c.want;
    if (c.want.ends_with(": ")) {
      // The HTTP client's own error, wrapped.
      ASSERT_NE(got.error().Unwrap(), nullptr);
      EXPECT_EQ(got.error().Text(), c.want + got.error().Unwrap()->Text());
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(CheckGate, CutBodyAndBadAddress) {
  // The cap is 1 << 20 bytes and the news text alone is that long, so the body is cut inside the
  // string and the decoder fails, although the HTTP status is 200.
  Services services([](const Seen& s) {
    return s.target.starts_with("/Launcher/") ? Reply{404}
                                              : Reply{200, {}, R"({"status":1,"news":[")" + std::string(1 << 20, 'n') + R"("]})"};
  });
  // A megabyte under ThreadSanitizer on a loaded machine has taken over 2 s.
  auto cut = CheckGate(*services.NewService(std::chrono::system_clock::now, authtest::kBulkTimeout), "en");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().Text().starts_with("gate status: json: ")) << cut.error().Text();

  // The language goes into the address as given, so the line break makes newRequest fail before
  // anything is sent. CheckGate passes that error on as it is, without the "gate status: " prefix.
  auto bad = CheckGate(*services.NewService(), "e\nn");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("parse \"")) << bad.error().Text();
  EXPECT_TRUE(bad.error().Text().ends_with("\": invalid control character in URL")) << bad.error().Text();
}

}  // namespace
}  // namespace auth
