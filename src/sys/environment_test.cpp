/*
 * Checks the environment functions against the real process environment, with variables each test
 * sets and removes itself, and checks the machine facts only loosely, as they differ between
 * hosts.
 */
#include "sys/environment.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/path.h"

namespace sys {
namespace {

TEST(Environment, SetLookupAndUnset) {
  ASSERT_TRUE(SetEnv("KESTRUNE_TEST_VAR", "Grüße"));
  EXPECT_EQ(LookupEnv("KESTRUNE_TEST_VAR").value_or("?"), "Grüße");
  // An empty value is not a removal: LookupEnv must give "" here, and "?" would show that the
  // variable was lost.
  ASSERT_TRUE(SetEnv("KESTRUNE_TEST_VAR", ""));
  EXPECT_EQ(LookupEnv("KESTRUNE_TEST_VAR").value_or("?"), "");
  ASSERT_TRUE(SetEnv("KESTRUNE_TEST_VAR", std::nullopt));
  EXPECT_FALSE(LookupEnv("KESTRUNE_TEST_VAR"));
  EXPECT_EQ(Getenv("KESTRUNE_TEST_VAR"), "");
}

TEST(Environment, ListsEveryVariable) {
  // The second "=" belongs to the value and must survive the listing.
  ASSERT_TRUE(SetEnv("KESTRUNE_LIST_VAR", "a=b Grüße"));
  const std::vector<std::string> all = Environment();
  EXPECT_EQ(std::count(all.begin(), all.end(), "KESTRUNE_LIST_VAR=a=b Grüße"), 1);
  ASSERT_TRUE(SetEnv("KESTRUNE_LIST_VAR", std::nullopt));
  const std::vector<std::string> after = Environment();
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& e) { return e.starts_with("KESTRUNE_LIST_VAR="); }), 0);
}

TEST(Environment, MachineFacts) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  // Ties the test to its binary: the executable's file name must contain sys_test.
  EXPECT_NE(base::BaseName(*exe).find("sys_test"), std::string::npos) << *exe;
  auto host = HostName();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());
}

}  // namespace
}  // namespace sys
