// What only the Windows start does: the list of handles a child inherits.
#include <gtest/gtest.h>

#include "base/path.h"
#include "sys/process.h"
#include "sys/internal/process_win.h"
#include "sys/win_error.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace sys {
namespace {

TEST(ProcessWin, NoStartWhenTheInheritedHandlesCannotBeNamed) {
  // The function pointer is global, so it has to be put back even when an ASSERT leaves the test
  // early; otherwise later starts in this program would fail too.
  struct Restore {
    ~Restore() { internal::updateProcThreadAttribute = UpdateProcThreadAttribute; }
  } restore;
  internal::updateProcThreadAttribute = [](LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID,
                                           PSIZE_T) -> BOOL {
    // StartProcess builds its message from the last error, so the replacement must set one for the
    // text below to be predictable.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  };
  testsupport::TempDir dir;
  const std::string record = dir.Join("record.json");
  testsupport::ScopedEnv env("FAKE_CHILD_RECORD", record);
  const std::string program = testsupport::TestProgram("fake_child");
  auto started = StartProcess({.program = program});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(),
            "start " + program + ": UpdateProcThreadAttribute: " + SystemMessage(ERROR_NOT_SUPPORTED));
  // The attribute step comes before CreateProcessW, so its failure must leave no child and
  // therefore no record.
  EXPECT_FALSE(testsupport::PathExists(record)) << "the child ran";
}

}  // namespace
}  // namespace sys
