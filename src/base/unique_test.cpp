#include "base/unique.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace base {
namespace {

// Handles are small numbers; closing one counts it. 0 and -1 both mean
// "nothing held", as NULL and INVALID_HANDLE_VALUE do for a kernel handle.
std::map<int, int> closes;

struct CountingTraits {
  using Handle = int;
  static constexpr int Invalid() { return 0; }
  static bool IsValid(int h) { return h != 0 && h != -1; }
  static void Close(int h) { ++closes[h]; }
};
using Owned = Unique<CountingTraits>;

// Without IsValid only Invalid() means "nothing held".
struct PlainTraits {
  using Handle = int;
  static constexpr int Invalid() { return -1; }
  static void Close(int h) { ++closes[h]; }
};

class UniqueTest : public ::testing::Test {
 protected:
  void SetUp() override { closes.clear(); }
};

TEST_F(UniqueTest, ClosesOnceWhenDestroyed) {
  { Owned a(7); }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
}

TEST_F(UniqueTest, MoveHandsOverWithoutClosing) {
  {
    Owned a(7);
    Owned b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 7);
    Owned c(8);
    c = std::move(b);  // 8 is closed, 7 moves on
    EXPECT_EQ(closes, (std::map<int, int>{{8, 1}}));
    EXPECT_EQ(c.get(), 7);
    Owned& same = c;
    c = std::move(same);  // moving onto itself keeps the handle open
    EXPECT_EQ(c.get(), 7);
  }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}, {8, 1}}));
}

TEST_F(UniqueTest, ResetClosesTheOldHandle) {
  {
    Owned a(7);
    a.reset(9);
    EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
    a.reset(9);  // the same handle again: kept open
    EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
    a.reset();
    EXPECT_FALSE(a);
    a.reset();
  }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}, {9, 1}}));
}

TEST_F(UniqueTest, ReleaseNeverCloses) {
  {
    Owned a(7);
    EXPECT_EQ(a.release(), 7);
    EXPECT_FALSE(a);
  }
  EXPECT_TRUE(closes.empty());
}

TEST_F(UniqueTest, PutClosesFirstAndTakesTheNewHandle) {
  {
    Owned a(7);
    *a.put() = 11;
    EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
    EXPECT_EQ(a.get(), 11);
  }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}, {11, 1}}));
}

TEST_F(UniqueTest, InvalidValuesAreNeverClosed) {
  { Owned none; }
  { Owned minusOne(-1); }
  { Unique<PlainTraits> zero(0); }   // a real handle for these traits
  { Unique<PlainTraits> none(-1); }
  EXPECT_EQ(closes, (std::map<int, int>{{0, 1}}));
  EXPECT_FALSE(Owned(-1));
  EXPECT_TRUE(Unique<PlainTraits>(0));
}

struct Counter {
  int value = 5;
};
int freed = 0;
void freeCounter(Counter* c) {
  ++freed;
  delete c;
}

TEST_F(UniqueTest, PointersClosedByOneFunction) {
  freed = 0;
  {
    UniquePtr<Counter, freeCounter> c(new Counter);
    EXPECT_EQ(c->value, 5);
    UniquePtr<Counter, freeCounter> none;
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace base
