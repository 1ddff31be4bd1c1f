/*
 * Checks member lookup, the empty defaults, the exact error texts and the parser's behaviour on
 * broken or extreme input. Each test builds its values from JSON text through the parse helper, so
 * ParseJson is exercised throughout.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace base {
namespace {

nlohmann::json parse(std::string_view text) {
  auto v = ParseJson(text);
  // The streamed error text is evaluated only when the check fails, so error() is not called on a
  // good result. A failed parse then continues as JSON null.
  EXPECT_TRUE(v.has_value()) << v.error().Text();
  return v.value_or(nullptr);
}

TEST(JsonRead, MemberNamesIgnoreCaseExactPreferred) {
  // Three spellings of one name show that an exact match beats the case-blind scan, while "NEWS"
  // and "frontierURL" can be reached only by that scan.
  const auto obj = parse(R"({"STATUS":1,"Status":2,"status":3,"NEWS":4,"frontierURL":"u"})");
  EXPECT_EQ(*FindMember(obj, "status"), 3);
  EXPECT_EQ(*FindMember(obj, "Status"), 2);
  EXPECT_EQ(*FindMember(obj, "news"), 4);
  EXPECT_EQ(*ReadString(obj, "frontierUrl"), "u");
  EXPECT_EQ(FindMember(obj, "stat"), nullptr);
  EXPECT_EQ(FindMember(parse("[1]"), "status"), nullptr);
}

TEST(JsonRead, MissingOrNullIsEmpty) {
  const auto obj = parse(R"({"s":null,"b":null,"l":null,"l2":["a",null]})");
  EXPECT_EQ(*ReadString(obj, "s"), "");
  EXPECT_EQ(*ReadString(obj, "absent"), "");
  EXPECT_EQ(*ReadBool(obj, "b"), false);
  EXPECT_TRUE(ReadStringList(obj, "l")->empty());
  EXPECT_TRUE(ReadStringList(obj, "absent")->empty());
  EXPECT_EQ(*ReadStringList(obj, "l2"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(RequireObject(parse("null")).has_value());
}

TEST(JsonRead, WrongKindIsAnError) {
  const auto obj = parse(R"({"n":1,"s":"x","l":["a",2],"o":{}})");
  struct Case {
    Status got;
    std::string want;
  };
  // Drops the value type, so results of strings, bools and lists fit into one table.
  auto status = [](auto r) -> Status {
    if (!r.has_value()) return Fail(r.error());
    return {};
  };
  Case cases[] = {
      {status(ReadString(obj, "n")), "json: member \"n\": want string, got number"},
      {status(ReadBool(obj, "s")), "json: member \"s\": want bool, got string"},
      {status(ReadStringList(obj, "s")), "json: member \"s\": want list of strings, got string"},
      {status(ReadStringList(obj, "l")), "json: member \"l\": want list of strings, got an item of kind number"},
      {status(ReadString(obj, "o")), "json: member \"o\": want string, got object"},
      {status(RequireObject(parse("[1]"))), "json: want object, got list"},
      {status(RequireObject(parse("\"x\""))), "json: want object, got string"},
  };
  for (const Case& c : cases) {
    // Stops the test here if there is no error, because the next line reads it.
    ASSERT_FALSE(c.got.has_value()) << c.want;
    EXPECT_EQ(c.got.error().Text(), c.want);
  }
}

TEST(JsonRead, ParseFailuresAreErrors) {
  // The fourth text starts with a complete object and fails only because ParseJson demands that
  // nothing follow it; the last fails on the leading zero.
  for (std::string_view text : {"", "{", "<html>error</html>", "{\"a\":1} trailing", "{\"a\":01}"}) {
    auto v = ParseJson(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(v.error().Text().starts_with("json: ")) << v.error().Text();
  }
}

TEST(JsonRead, HostileInputs) {
  // Invalid UTF-8 inside a text is replaced, not fatal.
  EXPECT_EQ(*ReadString(parse("{\"s\":\"a\xff" "b\"}"), "s"), "a\xef\xbf\xbd" "b");
  // Deep nesting must neither overflow the stack nor hang.
  const std::string deep(1 << 18, '[');
  // 262144 open brackets and no closing one: the parser has to reach the end of the text and
  // report an error.
  EXPECT_FALSE(ParseJson(deep).has_value());
  const std::string closed = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(ParseJson(closed).has_value());
}

}  // namespace
}  // namespace base
