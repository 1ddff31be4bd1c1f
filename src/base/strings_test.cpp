/*
 * Table-driven checks of the text helpers, centred on their edges: empty text, bytes above ASCII,
 * separators at the ends and numbers around the 64-bit limits. Each row holds the input and the
 * expected result, and the loop below a table streams the input so that a failure names its row.
 * Percent coding is checked in both directions from one table.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace base {
namespace {

TEST(Strings, MaskIdentifier) {
  const struct {
    std::string_view id, want;
  } cases[] = {
      {"", ""}, {"abcd", "abcd"}, {"abcde", "abcd***"}, {"0123456789abcdef", "0123***"},
      // Lengths count bytes: "äö" is four bytes and stays whole, "äöü" is cut inside a character.
      {"äö", "äö"}, {"äöü", "äö***"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskIdentifier(c.id), c.want) << c.id;
}

TEST(Strings, Split) {
  using Fields = std::vector<std::string_view>;
  // One more field than separators in each row, so a separator at the end yields a final empty
  // field, and "\r" stays because only the one given byte cuts.
  const struct {
    std::string_view text;
    char sep;
    Fields want;
  } cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a,b,,c", ',', {"a", "b", "", "c"}},
      {",", ',', {"", ""}},
      {"a,b,", ',', {"a", "b", ""}},
      {"h\tv\t", '\t', {"h", "v", ""}},
      {"l1\r\nl2", '\n', {"l1\r", "l2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.sep), c.want) << c.text;
}

TEST(Strings, EqualFoldAscii) {
  const struct {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"DOTNET_ROOT", "dotnet_root", true},
      {"Content-Type", "content-TYPE", true},
      {"ABCDEF0123", "abcdef0123", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      // Only A-Z fold: '@' and '`' sit next to the letters, and bytes past
      // ASCII compare as they are.
      {"@", "`", false},
      {"[", "{", false},
      {"\xc4", "\xe4", false},
      {"Ä", "ä", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

TEST(Strings, Hex) {
  // All 256 byte values in order, so the digits of byte b start at position 2 * b of the result.
  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  const std::string lower = HexLower(all);
  // The substr calls below need the full length; a shorter result would make them throw.
  ASSERT_EQ(lower.size(), 512u);
  EXPECT_EQ(lower.substr(0, 8), "00010203");
  // Starts at position 254 and crosses from 0x7f to 0x80, where a signed char turns negative.
  EXPECT_EQ(lower.substr(0x7f * 2, 6), "7f8081");
  // Position 500 to the end: the last six bytes, twelve digits.
  EXPECT_EQ(lower.substr(0xfa * 2), "fafbfcfdfeff");
  EXPECT_EQ(HexLower(""), "");

  // The existing "x=" must survive, which shows that AppendHex adds to its output. The second call
  // leaves out the digit case and gets lower case.
  std::string out = "x=";
  AppendHex(out, "\x0a\xbc\xff", HexDigits::kUpper);
  AppendHex(out, "\x0a");
  EXPECT_EQ(out, "x=0ABCFF0a");
}

TEST(Strings, PercentEncode) {
  const struct {
    std::string_view text;
    PercentSpace space;
    std::string_view want;
  } cases[] = {
      {"AZaz09-_.~", PercentSpace::kEncoded, "AZaz09-_.~"},
      {"a b+c&d=e/f%", PercentSpace::kEncoded, "a%20b%2Bc%26d%3De%2Ff%25"},
      {"a b+c&d=e/f%", PercentSpace::kPlus, "a+b%2Bc%26d%3De%2Ff%25"},
      {std::string_view("\x00\x7f\x80\xff", 4), PercentSpace::kEncoded, "%00%7F%80%FF"},
      {"ü", PercentSpace::kPlus, "%C3%BC"},
      {"", PercentSpace::kPlus, ""},
  };
  // Going back must restore the text exactly, including the zero byte in the fourth row, whose
  // view needs an explicit length because a plain literal would end there.
  for (const auto& c : cases) {
    EXPECT_EQ(PercentEncode(c.text, c.space), c.want) << c.text;
    EXPECT_EQ(PercentDecode(c.want, c.space), c.text) << c.want;
  }
}

TEST(Strings, PercentDecode) {
  // Covers what the encoder never writes: lower-case digits, a bare "+" without kPlus, and
  // malformed escapes. In "%%41" the first "%" is followed by another "%", which is no digit, so
  // the whole text is refused.
  const struct {
    std::string_view text;
    PercentSpace space;
    std::optional<std::string> want;
  } cases[] = {
      {"a+b%2b%2F%7e", PercentSpace::kEncoded, "a+b+/~"},
      {"a+b%20c", PercentSpace::kPlus, "a b c"},
      {"%00%ff", PercentSpace::kEncoded, std::string("\x00\xff", 2)},
      {"100%", PercentSpace::kEncoded, std::nullopt},
      {"%4", PercentSpace::kEncoded, std::nullopt},
      {"%4g", PercentSpace::kEncoded, std::nullopt},
      {"%%41", PercentSpace::kEncoded, std::nullopt},
      {"% 41", PercentSpace::kPlus, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text, c.space), c.want) << c.text;
}

TEST(Strings, Trim) {
  // One row serves both functions: right is the result of TrimRight, both that of Trim. In the row
  // with the set "\r\n" and a tab before the line end, trimming stops at the tab, since only bytes
  // of the set are removed. An empty set removes nothing.
  const struct {
    std::string_view text, set, right, both;
  } cases[] = {
      {"", kAsciiSpace, "", ""},
      {" \t\r\n\v\f", kAsciiSpace, "", ""},
      {"\t a b \r\n", kAsciiSpace, "\t a b", "a b"},
      {"v\r\n\n\r", "\r\n", "v", "v"},
      {" v \t\r\n", "\r\n", " v \t", " v \t"},
      {"\r\nv", "\r\n", "\r\nv", "v"},
      {"The operation completed successfully. \r\n", "\r\n .", "The operation completed successfully",
       "The operation completed successfully"},
      {"nul  ", " ", "nul", "nul"},
      {"x", "", "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimRight(c.text, c.set), c.right) << c.text;
    EXPECT_EQ(Trim(c.text, c.set), c.both) << c.text;
  }
}

TEST(Strings, IsAsciiSpace) {
  for (int c = 0; c < 256; ++c) {
    // The codes from tab to carriage return are consecutive, 9 to 13, so with the blank exactly
    // six of the 256 values count as space.
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), space) << c;
  }
}

TEST(Strings, ParseDecimalBoundaries) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Leading zeros must not count towards the size, so long runs of them still parse. Each limit is
  // tested together with its neighbour one beyond, and 18446744073709551616 is 2 to the power of
  // 64, which would wrap to 0 in unchecked arithmetic.
  const struct {
    std::string_view text;
    std::optional<int64_t> want;
  } cases[] = {
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"-000000000000000000000000000001", -1},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"00000000000000000000009223372036854775807", kMax},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"١", std::nullopt},  // an Arabic-Indic digit is not an ASCII one
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace base
