/*
 * Runs the three page matchers over small pages that each probe one rule of their patterns, then
 * over pages of about 1 MiB that would be costly for a naive search. The matchers return views
 * into the page, so str copies a group into a string of its own before it is compared. An absent
 * match and an empty group are different results throughout.
 */
#include "auth/patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace auth {
namespace {

using Want = std::optional<std::string>;

// Keeps nullopt apart from an empty string: a token with value="" is a match, a page without the
// tag is not.
std::optional<std::string> str(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Expected groups agree with Python's re (leftmost-first, greedy) on the
// same patterns, "." excluding "\n" only.
TEST(Patterns, Stored) {
  // In the greedy case the line's last "\">" ends the group and the last name before it starts the
  // group, which leaves b">c. A tag with a single space fails because "input " uses up the space
  // that " name=" also needs. If one tag's line has no token, the search goes on to the next tag.
  struct Case {
    std::string page;
    Want want;
  } cases[] = {
      {"\t<input type=\"hidden\" name=\"_STORED_\" value=\"abc\">", "abc"},
      {"x\t<  input id=1 name=\"_STORED_\" value=\"a&amp;b\">\n", "a&amp;b"},
      {"\t<\n\r input x name=\"_STORED_\" value=\"v\">", "v"},              // \s* spans lines
      {"\t<\f input x name=\"_STORED_\" value=\"v\">", "v"},                 // form feed is \s
      {"\t<\v input x name=\"_STORED_\" value=\"v\">", std::nullopt},        // vertical tab is not
      {"\t<input  name=\"_STORED_\" value=\"\">", ""},                       // .* may be empty
      {"\t<input name=\"_STORED_\" value=\"v\">", std::nullopt},             // needs two spaces
      {"<input x name=\"_STORED_\" value=\"v\">", std::nullopt},             // no tab
      {"\t<input x name=\"_STORED_\" value=\"v\n\">", std::nullopt},         // line break in group
      {"\t<input x\n name=\"_STORED_\" value=\"v\">", std::nullopt},         // line break in .*
      {"\t<input x name=\"_STORED_\" value=\"a\"> name=\"_STORED_\" value=\"b\">c\">", "b\">c"},  // greedy
      {"\t<input a\n\t<input x name=\"_STORED_\" value=\"2\">", "2"},
      {"\t<input x name=\"_STORED_\" value=\"1\r\">\r\n", "1\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(matchStored(c.page)), c.want) << c.page;
}

TEST(Patterns, LaunchParamsAndErrorMessage) {
  const std::string ok = "window.external.user(\"login=auth,ok,";
  const std::string ng = "window.external.user(\"login=auth,ng,err,";
  struct Case {
    std::string page;
    Want params, message;
  } cases[] = {
      {"<script>" + ok + "a,b,c\");</script>", "a,b,c", std::nullopt},
      {ok + "a\"); x\"); y", "a\"); x", std::nullopt},
      {ok + "a\n\"); " + ok + "b\");", "b", std::nullopt},
      {ok + "\");", "", std::nullopt},
      {ok + "x\")", std::nullopt, std::nullopt},
      {ok + "x\"); " + ng + "Bad \"password\"\");", "x\"); " + ng + "Bad \"password\"", "Bad \"password\""},
      {ng + "ID or password is incorrect.\");", std::nullopt, "ID or password is incorrect."},
      {"windowXexternal.user(\"login=auth,ok,x\");", std::nullopt, std::nullopt},
  };
  // Both matchers see every page, so a text meant for one must not satisfy the other. Where both
  // match, the launch parameters run to the last "\");" of the line and take in the whole
  // rejection text.
  for (const Case& c : cases) {
    EXPECT_EQ(str(matchLaunchParams(c.page)), c.params) << c.page;
    EXPECT_EQ(str(matchErrorMessage(c.page)), c.message) << c.page;
  }
}

// A page of 1 MiB on one line must neither exhaust the stack nor take long:
// a backtracking engine recurses per character here.
TEST(Patterns, HostilePages) {
  constexpr size_t kSize = 1 << 20;
  // Appends whole units, so the result may exceed kSize by less than one unit.
  auto repeat = [](std::string_view unit) {
    std::string s;
    while (s.size() < kSize) s += unit;
    return s;
  };
  const std::string ok = "window.external.user(\"login=auth,ok,";
  const std::string tokenTail = " name=\"_STORED_\" value=\"tok\">";

  // Many openings share one line without an end, so searching the line again for each of them
  // would take quadratic time.
  EXPECT_FALSE(matchStored(repeat("\t<input ")).has_value());
  EXPECT_FALSE(matchStored(repeat("\t<input  name=\"_STORED_\" value=\"")).has_value());
  // The last unit's trailing space and the tail's leading one supply the two spaces the pattern
  // needs.
  EXPECT_EQ(str(matchStored(repeat("\t<input ") + tokenTail)), "tok");
  // Here each opening has its own line, so a result kept for one line cannot serve the next.
  EXPECT_FALSE(matchStored(repeat("\t<input x\n")).has_value());
  EXPECT_FALSE(matchLaunchParams(repeat(ok)).has_value());
  EXPECT_FALSE(matchLaunchParams(repeat(ok + "\n")).has_value());
  EXPECT_FALSE(matchErrorMessage(repeat("a")).has_value());
  // Needs a name of its own, because params below is a view into it.
  const std::string atEnd = repeat("x") + ok + "1,2\");";
  const auto params = matchLaunchParams(atEnd);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(*params, "1,2");
  const std::string longLine = ok + repeat("y") + "\");";
  const auto longGroup = matchLaunchParams(longLine);
  ASSERT_TRUE(longGroup.has_value());
  EXPECT_GE(longGroup->size(), kSize);
}

}  // namespace
}  // namespace auth
