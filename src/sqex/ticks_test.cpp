#include "sqex/ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sqex {
namespace {

TEST(RawTickCount, AdvancesInMilliseconds) {
  const uint32_t before = RawTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Unsigned difference, so a wrap between the two reads is harmless.
  EXPECT_GE(static_cast<uint32_t>(RawTickCount() - before), 20u);
}

}  // namespace
}  // namespace sqex
