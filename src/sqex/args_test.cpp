/*
 * Checks the launch argument from its parts up to the whole. The Base64 and escaping helpers are
 * tested alone, then whole arguments are compared with fixed answers. The last tests look at the
 * checksum character and at the plain text under the encryption, which a fixed answer alone would
 * not explain when it differs.
 */
#include "sqex/args.h"

#include <gtest/gtest.h>

#include "sqex/cipher.h"

namespace sqex {
namespace {

// The inputs are chosen for their 6-bit groups: fb ff splits into 62, 63 and 60, which reaches
// both replaced symbols and the padding in one short text.
TEST(MangledSeBase64, ReplacesTheThreeCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\xfb\xff", "-_8*"},  // standard "+/8="
      {"\xfb\xef\xbe", "----"},
      {"a", "YQ**"},
      {"abc", "YWJj"},
  };
  for (const Case& c : cases) EXPECT_EQ(MangledSeBase64(c.in), c.out) << c.out;
}

TEST(Escape, DoublesSpacesOnly) {
  EXPECT_EQ(escape("a b  c"), "a  b    c");
  // Quotes, tabs and the two bytes of a UTF-8 letter must come through untouched; only the space
  // is special.
  EXPECT_EQ(escape("/=\"\xc3\xab\t"), "/=\"\xc3\xab\t");
  EXPECT_EQ(escape(""), "");
}

// Expected texts computed with OpenSSL's Blowfish by
// scripts/sqex_known_answers.py, not by this code.
TEST(BuildEncrypted, KnownAnswers) {
  // With no pairs the plain text is empty and so is its cipher text, leaving just the version and
  // the checksum character between the frame marks.
  struct Case {
    uint32_t tick;
    std::vector<LaunchPair> pairs;
    std::string want;
  } cases[] = {
      {0x12340000,
       {{"DEV.DataPathType", "1"},
        {"DEV.MaxEntitledExpansionID", "5"},
        {"DEV.TestSID", "0123456789abcdef0123456789abcdef0123456789abcdef01234567"},
        {"DEV.UseSqPack", "1"},
        {"SYS.Region", "3"},
        {"language", "1"},
        {"resetConfig", "0"},
        {"ver", "2024.03.07.0000.0001"},
        {"UserPath", "C:\\Users\\Zo\xc3\xab Smith\\My  Games"}},
       "//**sqex0003GIxIOPwxswnoQHNwEkM26-oTo3VIPLbreUtQEDMft1s14GUlscSgDb6e2qvjN5zjG7OZwwdo8CMhNiFxMxa_-hiXVFUERz10iyZQ"
       "KRMo0SskFUzP5DYLBosmUCkTKNErJBVMz-Q2CwaLJlApEyjRKyQVTM_kNgsGACxRt8Fe0zcusLcAYh-2BPw1R46-bU1tHJ14srxv9i8X7MmGRv7"
       "Q99P2hLWq5FhOa1OmXZOjM4G85DK3KJ_JmcMxHTqsW1butK1Ab0nS36HwueT35azS1uBVff3LlB_l4qBh0why5zqeHVmMufVh1k7Cm9fkk1ZnBn"
       "MuusXluBBFID7vt4h70Q**G**//"},
      {0xFFFF0000, {}, "//**sqex0003L**//"},
      {0x000A0000, {{"k", "v"}}, "//**sqex0003MPKTHV4JZfc*A**//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(BuildEncrypted(c.tick, c.pairs), c.want);
  }
}

TEST(BuildEncrypted, ChecksumFollowsBits16To19Only) {
  const std::string alphabet = "fX1pGtdS5CAP4_VL";
  const std::vector<LaunchPair> pairs = {{"a", "b"}};
  for (uint32_t nibble = 0; nibble < 16; ++nibble) {
    // The shift binds tighter than the bitwise or, so nibble lands in bits 16 to 19, which the
    // constant leaves zero.
    const std::string got = BuildEncrypted(0xA0F00000u | nibble << 16, pairs);
    ASSERT_TRUE(got.ends_with("**//"));
    EXPECT_EQ(got[got.size() - 5], alphabet[nibble]) << nibble;
  }
  // Bits above 19 change the key but not the checksum character.
  const std::string a = BuildEncrypted(0x00050000, pairs), b = BuildEncrypted(0x01050000, pairs);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[a.size() - 5], b[b.size() - 5]);
}

TEST(BuildEncrypted, PlainTextLayout) {
  // Decode by re-encrypting the expected plain text with the same key.
  const uint32_t tick = 0x5A5A0000;
  const std::vector<LaunchPair> pairs = {{"my key", "a  b"}, {"", ""}, {"x/=", "\"q\""}};
  // The two spaces in "a  b" become four, and the pair of empty strings still leaves " / =".
  // Slashes, equals signs and quotes are not escaped.
  const std::string plain = " /my  key =a    b / = /x/= =\"q\"";
  // The key is the tick in lower-case hex, and 0x5A5A ends in the nibble 0xA, which selects "A".
  const std::string want = "//**sqex0003" + MangledSeBase64(New("5a5a0000")->Encrypt(plain)) + "A**//";
  EXPECT_EQ(BuildEncrypted(tick, pairs), want);
}

}  // namespace
}  // namespace sqex
