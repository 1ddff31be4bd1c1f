#include "base/wipe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base {
namespace {

// The buffer itself is zeroed, also beyond a shorter text that replaced a
// longer one, and stays the string's (no new buffer holding nothing while
// the old one goes back to the heap intact).
TEST(Wipe, ZeroesTheWholeBufferInPlace) {
  for (const size_t length : {size_t{5}, size_t{200}}) {  // in the string itself, and on the heap
    SCOPED_TRACE(length);
    std::string s(length, 'x');
    s.resize(length / 2);
    const char* buffer = s.data();
    const size_t capacity = s.capacity();
    Wipe(s);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), buffer);
    EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'));
  }
}

}  // namespace
}  // namespace base
