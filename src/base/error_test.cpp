/*
 * Checks that opening a missing path yields an error that wraps ErrNotExist, while a path holding
 * a NUL fails with a different one.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/files.h"

namespace base {
namespace {

TEST(Files, MissingFileWrapsNotExist) {
  auto r = OpenFile("no-such-folder-kestrune/none.txt", "rb");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist)) << r.error().Text();
}

TEST(Files, NulInPathIsRefused) {
  auto r = OpenFile(std::string_view("a\0b", 3), "rb");
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrNotExist));
}

}  // namespace
}  // namespace base
