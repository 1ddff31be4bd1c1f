/*
 * Checks the encoder and decoder against known pairs, then the decoder alone on loosely written
 * and on broken text. The tests are tables with one loop each, and SCOPED_TRACE names the row that
 * failed. A result is asserted before its value or error is read.
 */
#include "otp/base32.h"

#include <gtest/gtest.h>

namespace otp {
namespace {

// RFC 4648 section 10.
TEST(Base32, Rfc4648Vectors) {
  // Plain lengths 0 to 5 cover every way a group can end, and foobar adds the start of a second
  // group.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "MY======"},
               {"fo", "MZXQ===="},
               {"foo", "MZXW6==="},
               {"foob", "MZXW6YQ="},
               {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI======"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base32Encode(c.plain), c.encoded);
    auto decoded = Base32Decode(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.plain);
  }
}

TEST(Base32, ReadsTextAsPeopleCopyIt) {
  // All five are the same ten characters: 50 bits, so six bytes and two bits left over. The fourth
  // has six = as well, which fill the second group to 16.
  for (const char* text : {"MZXW6YTBOI", "mzxw6ytboi", "MZXW 6YTB OI", " mzxw6ytb oi====== ", "MzXw6YtBoI"}) {
    SCOPED_TRACE(text);
    auto decoded = Base32Decode(text);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, "foobar");
  }
}

TEST(Base32, RefusesWhatIsNotBase32) {
  // Some rows fix which check speaks first. MZXW6Y== adds up to eight, yet six characters cannot
  // end a group, so the length is blamed. MZXW6YTB======== adds up to 16, but its group was
  // already full, so the padding is.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"MZXW6YT1", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"MZXW6YT8", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"MZXW-6YTB", "not Base32: only the letters A to Z and the digits 2 to 7 may appear"},
      {"MZ=XW6YTB", "not Base32: padding may only end it"},
      {"M", "not Base32: its length cannot end a group"},
      {"MZXW6YTBO", "not Base32: its length cannot end a group"},
      {"MZX", "not Base32: its length cannot end a group"},
      {"MZXW6Y", "not Base32: its length cannot end a group"},
      {"MZXW6YTB========", "not Base32: wrong padding"},
      {"MZXW6Y==", "not Base32: its length cannot end a group"},
      {"MZXW6===X", "not Base32: padding may only end it"},
      {"MZXW6YQ==", "not Base32: wrong padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base32Decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace otp
