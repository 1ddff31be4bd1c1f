#include "sqex/cipher.h"
#include "sqex/internal/cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace sqex {
namespace {

using Internals = BlowfishInternals;

uint32_t beWord(std::string_view hex8) { return static_cast<uint32_t>(std::stoul(std::string(hex8), nullptr, 16)); }

std::string bytesFromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Reverses the byte order of each 4-byte half: the game reads halves
// little-endian, the published vectors big-endian.
std::string swapHalves(std::string b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
  return b;
}

TEST(Blowfish, InitialStateIsPiDigits) {
  const Blowfish bf = InitialState();
  EXPECT_EQ(Internals::p(bf)[0], 0x243F6A88u);
  EXPECT_EQ(Internals::p(bf)[1], 0x85A308D3u);
  EXPECT_EQ(Internals::p(bf)[17], 0x8979FB1Bu);
  EXPECT_EQ(Internals::s(bf)[0][0], 0xD1310BA6u);
  EXPECT_EQ(Internals::s(bf)[3][255], 0x3AC372E6u);
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The first four are Eric Young's published Blowfish vectors whose keys have
// no byte of 0x80 or above (all-0xFF sign-extends to the same words). The
// last two keys hold such bytes: sign-extended they build the words of the
// standard keys 01234567FFFFFFEF and FFA110454A1A6E57, whose answers came
// from OpenSSL (scripts/sqex_known_answers.py); the standard answers for
// these keys (61F9C3802281B096, 59C68245EB05282B) must not come out.
constexpr Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "90D550168D9725AC"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "1A8AE304C92A634A"},
};

TEST(Blowfish, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    auto bf = New(bytesFromHex(v.key));
    ASSERT_TRUE(bf.has_value());
    const std::string_view plain = v.plain, cipher = v.cipher;
    const auto [l, r] = Internals::encrypt(*bf, beWord(plain.substr(0, 8)), beWord(plain.substr(8)));
    EXPECT_EQ(l, beWord(cipher.substr(0, 8)));
    EXPECT_EQ(r, beWord(cipher.substr(8)));
    // The same through the byte interface, halves byte-swapped.
    EXPECT_EQ(bf->Encrypt(swapHalves(bytesFromHex(v.plain))), swapHalves(bytesFromHex(v.cipher)));
  }
}

TEST(Blowfish, EmptyKeyIsRefused) {
  auto bf = New("");
  ASSERT_FALSE(bf.has_value());
  EXPECT_EQ(bf.error().Text(), "sqex: empty key");
}

TEST(Blowfish, KeyRepeatsCyclically) {
  // Only the first 72 bytes matter, and a key equals its own repetition.
  const std::string k = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";
  ASSERT_EQ(k.size(), 72u);
  auto p = [](std::string_view key) { return Internals::p(*New(key)); };
  EXPECT_EQ(p(k), p(k + "tail"));
  EXPECT_EQ(p("abc"), p("abcabc"));
  EXPECT_NE(p("abc"), p("abd"));
}

TEST(Blowfish, EncryptPadsAndLeavesInputAlone) {
  const Blowfish bf = *New("00010000");
  struct Case {
    size_t in, out;
  } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string data(c.in, 'x');
    const std::string copy = data;
    const std::string enc = bf.Encrypt(data);
    EXPECT_EQ(enc.size(), c.out);
    EXPECT_EQ(data, copy);
    // Zero padding: the same as encrypting the explicitly padded text.
    EXPECT_EQ(enc, bf.Encrypt(data + std::string(c.out - c.in, '\0')));
  }
  // Electronic codebook: equal blocks give equal cipher blocks.
  const std::string two = bf.Encrypt(std::string(16, 'a'));
  EXPECT_EQ(two.substr(0, 8), two.substr(8));
}

}  // namespace
}  // namespace sqex
