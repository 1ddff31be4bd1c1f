/*
 * Checks both digests against published answers, in one call, in pieces and from a file.
 */
#include "sys/digest.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "tests/support/temp_dir.h"

namespace sys {
namespace {

using base::HexLower;

// FIPS 180 and RFC 1321 test vectors.
TEST(Digest, KnownAnswers) {
  EXPECT_EQ(HexLower(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexLower(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(HexLower(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexLower(Md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Digest, StreamsInPiecesAndFromFiles) {
  Digest d(DigestKind::kSha1);
  const std::string million(1000000, 'a');
  // 4093 is no multiple of the 64-byte hash block, so pieces end inside blocks; the last one holds
  // just 1308 bytes.
  for (size_t i = 0; i < million.size(); i += 4093) d.Update(std::string_view(million).substr(i, 4093));
  EXPECT_EQ(HexLower(d.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  testsupport::TempDir dir;
  // At 256 KiB a read, this file takes three full reads and a short fourth.
  const std::string path = dir.WriteFile("big.bin", million);
  auto digest = HashFile(DigestKind::kMd5, path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->hex, "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(digest->size, million.size());
  EXPECT_FALSE(HashFile(DigestKind::kMd5, dir.Join("missing")));
}

}  // namespace
}  // namespace sys
