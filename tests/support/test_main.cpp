// The entry of every test program. Natively the per-user key of the data
// protection lives under the user's configuration folder: tests get a
// folder of their own run instead, so no run touches the real one.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
  const testsupport::TempDir home;
  const testsupport::ScopedEnv homeVar("HOME", home.path());
  const testsupport::ScopedEnv configVar("XDG_CONFIG_HOME", home.Join(".config"));
#endif
  return RUN_ALL_TESTS();
}
