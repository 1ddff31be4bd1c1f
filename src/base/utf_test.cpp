#include "base/utf.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf, RoundTripsThroughUtf16) {
  const std::string text = "Grüße, 日本, 😀";
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 13u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf, InvalidInputBecomesReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Runs collapse into one replacement; overlong forms and surrogates are invalid.
  EXPECT_EQ(ToValidUtf8("a\xff\xfe\xc0\xaf" "b\xed\xa0\x80" "c"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_EQ(ToValidUtf8("ok \xe6\x97\xa5"), "ok \xe6\x97\xa5");
  EXPECT_EQ(ToValidUtf8("cut \xe6\x97"), "cut \xEF\xBF\xBD");
}

TEST(Utf, NulTerminatedTextRefusesZero) {
  EXPECT_TRUE(Utf8ToUtf16Z("plain"));
  auto r = Utf8ToUtf16Z(std::string_view("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "text contains a NUL character");
}

}  // namespace
}  // namespace base
