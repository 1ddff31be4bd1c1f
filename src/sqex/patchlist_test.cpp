/*
 * Tests the patch list parser on accepted and refused texts, and the choice of the target version.
 * Most texts come from frame, which puts the framing lines around the rows under test.
 */
#include "sqex/patchlist.h"

#include <gtest/gtest.h>

namespace sqex {
namespace {

// Non-empty rows must end in a newline, or the last one would run into "f1". With no rows the
// result is exactly seven lines, the shortest list accepted.
std::string frame(std::string_view rows) { return "h1\nh2\nh3\nh4\nh5\n" + std::string(rows) + "f1\nf2"; }

TEST(ParsePatchList, Rows) {
  // The nine-column row shows that the URL is taken from the end while the version stays at column
  // 5. The carriage return case shows that spaces inside a column are kept.
  struct Case {
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"seven lines, no rows", frame(""), {}},
      {"eight lines, one row", frame("a\tb\tc\td\t2024.01.01\thttp://x/1.patch\n"), {{"2024.01.01", "http://x/1.patch"}}},
      {"nine columns", frame("1\t2\t3\t4\tV5\t6\t7\t8\tU9\n"), {{"V5", "U9"}}},
      {"carriage returns and blank rows",
       "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n \t\r\na\tb\tc\td\t v \tu \r\n\r\nf1\r\nf2\r",
       {{" v ", "u "}}},
      {"order kept", frame("1\t2\t3\t4\tA\tua\n1\t2\t3\t4\tB\tub\n"), {{"A", "ua"}, {"B", "ub"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParsePatchList(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*got)[i].VersionID, c.want[i].first);
      EXPECT_EQ((*got)[i].URL, c.want[i].second);
    }
  }
}

TEST(ParsePatchList, Errors) {
  // An empty text still splits into one empty line, hence the count of 1. The row with five
  // columns is one short of the minimum.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "patch list too short (1 lines)"},
      {"1\n2\n3\n4\n5\n6", "patch list too short (6 lines)"},
      {frame("a\tb\tc\td\te\n"), "malformed patch list row: \"a\\tb\\tc\\td\\te\""},
      {frame("no \"tabs\"\n"), "malformed patch list row: \"no \\\"tabs\\\"\""},
  };
  for (const Case& c : cases) {
    auto got = ParsePatchList(c.text);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(TargetVersion, IsTheLastEntry) {
  EXPECT_EQ(TargetVersion({{"v1", "u1"}, {"v2", "u2"}}), "v2");
}

}  // namespace
}  // namespace sqex
