// What only POSIX has: permission bits, descriptors and symbolic links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/dirs.h"
#include "sys/file.h"
#include "sys/unique_posix.h"
#include "tests/support/temp_dir.h"

namespace sys {
namespace {

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything; -1 says the folder could not be opened.
int openDescriptors() {
  int n = 0;
  const base::UniquePtr<DIR, closedir> dir(::opendir("/proc/self/fd"));
  if (!dir) return -1;
  while (::readdir(dir.get()) != nullptr) ++n;
  return n;
}

mode_t currentUmask() {
  // The mask can only be read by setting it, so it is 0 for a moment and then put back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(MakeDirAll, GivesEveryLevelItMakesTheMode) {
  testsupport::TempDir dir;
  for (const unsigned mode : {kPrivateDirMode, kSharedDirMode}) {
    SCOPED_TRACE(mode);
    // The name is the mode in decimal (0700 gives "448"), so each mode starts with a folder that
    // is not there yet.
    const std::string top = dir.Join(std::to_string(mode));
    ASSERT_TRUE(MakeDirAll(top + "/inner", mode));
    for (const std::string& level : {top, top + "/inner"}) {
      struct stat st {};
      ASSERT_EQ(::stat(level.c_str(), &st), 0);
      // The system takes the umask's bits off the mode asked for: 0755 under a umask of 077 leaves
      // 0700.
      EXPECT_EQ(st.st_mode & 0777, mode & ~currentUmask()) << level;
    }
  }
}

TEST(RemoveAll, RemovesLinksAndNotWhatTheyPointAt) {
  testsupport::TempDir dir;
  const std::string kept = dir.WriteFile("outside/kept.txt", "kept");
  dir.WriteFile("tree/own.txt", "own");
  ASSERT_EQ(::symlink(dir.Join("outside").c_str(), dir.Join("tree/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(kept.c_str(), dir.Join("tree/file-link").c_str()), 0);
  auto removed = RemoveAll(dir.Join("tree"));
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(StatPath(dir.Join("tree")));
  // Had either link been followed, this file would have gone with the tree.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(kept), "kept");
}

TEST(WritePrivateFile, LeavesTheFileOwnerOnlyWhateverItWasBefore) {
  testsupport::TempDir dir;
  // -1 stands for no file at all; the others are the modes of a file already in place.
  for (const int before : {-1, 0644, 0666, 0600}) {
    SCOPED_TRACE(before);
    const std::string path = dir.Join("store.tmp");
    ::unlink(path.c_str());
    if (before >= 0) {
      // The longer text shows that the file is truncated: otherwise its tail would follow "new".
      dir.WriteFile("store.tmp", "old content, longer than the new");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(before)), 0);
    }
    ASSERT_TRUE(WritePrivateFile(path, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::ReadFileOrEmpty(path), "new");
  }
}

TEST(WritePrivateFile, ClosesTheFileWhenSyncingFails) {
  // A pipe cannot be synced: every write ends in that failure.
  testsupport::TempDir dir;
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until it has a reader, so one is held open here; O_NONBLOCK
  // lets the reader itself open without a writer.
  const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  // Counted with the reader already open, so that a descriptor leaked by one of the three writes
  // is the only thing that could raise the later count.
  const int before = openDescriptors();
  for (int i = 0; i < 3; ++i) {
    auto written = WritePrivateFile(fifo, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), "write " + fifo + ": Invalid argument");
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace sys
