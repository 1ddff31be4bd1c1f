/*
 * Runs ParseUrl and ResolveReference over tables of addresses and compares the parts that come
 * out. It is pure text work, so no host is contacted. The redirect tests first parse a base
 * address and then resolve each location against it, as the client does with a Location header.
 */
#include <gtest/gtest.h>

#include "net/internal/transport.h"

namespace net::internal {
namespace {

TEST(Url, OriginNamesSchemeHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* origin;
    int port;
    const char* pathAndQuery;
  };
  // The first row shows scheme and host lowered while the path keeps its case, the fragment
  // dropped and 443 taken from the scheme. A query straight after the host gets the missing slash:
  // ?x=1 becomes /?x=1.
  for (const Case& c : {
           Case{"HTTPS://Gate.Example.invalid/worldStatus/gate_status.json?lang=en#frag",
                "https://gate.example.invalid", 443, "/worldStatus/gate_status.json?lang=en"},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080", 8080, "/"},
           Case{"http://h.invalid?x=1", "http://h.invalid", 80, "/?x=1"},
           Case{"http://[::1]:81/p", "http://[::1]:81", 81, "/p"},
       }) {
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().Text();
    EXPECT_EQ(u->Origin(), c.origin) << c.url;
    EXPECT_EQ(u->PortNumber(), c.port) << c.url;
    EXPECT_EQ(u->pathAndQuery, c.pathAndQuery) << c.url;
  }
}

TEST(Url, ResolvesRedirectLocations) {
  auto base = ParseUrl("https://a.invalid/dir/page?q=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* location;
    const char* want;
  };
  // A location keeps whatever it does not state: //c.invalid/y keeps https, other replaces only
  // the last segment of /dir/page, and ?q=3 keeps the whole path but not the old query.
  for (const Case& c : {
           Case{"http://b.invalid:8/x", "http://b.invalid:8/x"},
           Case{"//c.invalid/y", "https://c.invalid/y"},
           Case{"/root?z=2", "https://a.invalid/root?z=2"},
           Case{"other", "https://a.invalid/dir/other"},
           Case{"?q=3", "https://a.invalid/dir/page?q=3"},
           Case{"next#part", "https://a.invalid/dir/next"},
       }) {
    auto u = ResolveReference(*base, c.location);
    ASSERT_TRUE(u) << c.location;
    EXPECT_EQ(u->String(), c.want) << c.location;
  }
}

TEST(Url, RefusesRedirectLocationsThatCannotGoOnTheRequestLine) {
  auto base = ParseUrl("https://a.invalid/dir/page");
  ASSERT_TRUE(base);
  // The third entry needs its explicit length of 3: built from a plain literal it would end at the
  // NUL and be just x, a valid location.
  const std::string_view locations[] = {"/a b", "next\tpage", std::string_view("x\0y", 3), "?q=\x7f", "//c.invalid/ y"};
  for (std::string_view location : locations) {
    auto u = ResolveReference(*base, location);
    ASSERT_FALSE(u) << location;
    EXPECT_EQ(u.error().Text(), "invalid redirect location: control character or space") << location;
  }
}

}  // namespace
}  // namespace net::internal
