#include "sys/protect.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(Protect, RoundTripNeverPlain) {
  const std::string secret = "hunter2 – Grüße";
  auto sealed = ProtectData(secret);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
  auto plain = UnprotectData(*sealed);
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(*plain, secret);
}

TEST(Protect, RefusesForeignOrDamagedData) {
  EXPECT_FALSE(UnprotectData("not protected at all, just text"));
  auto sealed = ProtectData("secret");
  ASSERT_TRUE(sealed);
  std::string damaged = *sealed;
  damaged[0] ^= 0x40;
  EXPECT_FALSE(UnprotectData(damaged));
}

}  // namespace
}  // namespace sys
