/*
 * Checks that OpenFile marks a missing path with ErrNotExist and a malformed one without it.
 */
#include "sys/files.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(Files, MissingFileWrapsNotExist) {
  auto r = OpenFile("no-such-folder-kestrune/none.txt", "rb");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrNotExist)) << r.error().Text();
}

TEST(Files, NulInPathIsRefused) {
  // The length 3 keeps the NUL and the "b".
  auto r = OpenFile(std::string_view("a\0b", 3), "rb");
  ASSERT_FALSE(r);
  EXPECT_FALSE(base::Is(r.error(), base::ErrNotExist));
}

}  // namespace
}  // namespace sys
