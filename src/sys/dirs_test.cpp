// Folder trees and reads at offsets, as the settings store, the framework's
// installers and zip extraction use them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/path.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "sys/volume.h"
#include "tests/support/temp_dir.h"

namespace sys {
namespace {

using testsupport::TempDir;

TEST(MakeDirAll, MakesEveryMissingLevelAndAcceptsWhatIsThere) {
  TempDir tmp;
  const std::string deep = tmp.Join("a/b/c");
  for (int i = 0; i < 2; ++i) {
    auto made = MakeDirAll(deep, kSharedDirMode);
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_TRUE(IsDir(deep));
  }
  EXPECT_TRUE(MakeDirAll(tmp.path() + "/a/./b//", kSharedDirMode));
}

TEST(MakeDirAll, NamesTheFileInTheWay) {
  TempDir tmp;
  const std::string file = tmp.WriteFile("plain", "x");
  for (const std::string& target : {file, base::JoinPath({file, "below", "deeper"})}) {
    SCOPED_TRACE(target);
    auto made = MakeDirAll(target, kSharedDirMode);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Text(), "mkdir " + file + ": a file is in the way");
  }
}

TEST(RemoveAll, RemovesTreesWithReadOnlyFilesAndAcceptsAMissingPath) {
  TempDir tmp;
  const std::string readOnly = tmp.WriteFile("tree/sub/a.txt", "a");
  tmp.WriteFile("tree/b.txt", "b");
  // On Windows this sets the read-only attribute, which refuses deletion.
  std::filesystem::permissions(base::FsPath(readOnly), std::filesystem::perms::owner_read);
  auto removed = RemoveAll(tmp.Join("tree"));
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(StatPath(tmp.Join("tree")));
  EXPECT_TRUE(RemoveAll(tmp.Join("tree")));
  EXPECT_TRUE(RemoveAll(tmp.Join("never/there")));
}

// The figure agrees with the standard library's, up to what other programs
// write meanwhile; a path that is not there has no volume to ask about.
TEST(FreeDiskSpace, AgreesWithTheStandardLibraryAndNeedsAnExistingPath) {
  TempDir tmp;
  auto free = FreeDiskSpace(tmp.path());
  ASSERT_TRUE(free) << free.error().Text();
  const auto space = std::filesystem::space(base::FsPath(tmp.path()));
  const uint64_t slack = 256ull << 20;
  EXPECT_GT(*free, 0u);
  EXPECT_LT(*free, space.available + slack);
  EXPECT_GT(*free + slack, space.available);
  auto missing = FreeDiskSpace(tmp.Join("missing/below"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Text();
}

TEST(FileSystem, PathsWithANulCharacterAreRefused) {
  TempDir tmp;
  const std::string path = tmp.Join("a") + std::string("\0b", 2);
  const struct {
    const char* op;
    base::Status status;
  } rows[] = {
      {"mkdir", MakeDirAll(path, kSharedDirMode)},
      {"remove", RemoveAll(path)},
      {"open", WriteFileAll(path, "x")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    ASSERT_FALSE(row.status);
    EXPECT_EQ(row.status.error().Text(), std::string(row.op) + " " + path + ": text contains a NUL character");
  }
  EXPECT_FALSE(StatPath(tmp.Join("a")));
}

TEST(FileReadAt, ReadsAtOffsetsAndRefusesToReadPastTheEnd) {
  TempDir tmp;
  const std::string path = tmp.WriteFile("data.bin", "0123456789");
  auto file = File::Open(path, File::Reads::AtOffsets);
  ASSERT_TRUE(file) << file.error().Text();
  auto size = file->Size();
  ASSERT_TRUE(size) << size.error().Text();
  EXPECT_EQ(*size, 10u);
  std::string got(4, '\0');
  ASSERT_TRUE(file->ReadAt(6, got));
  EXPECT_EQ(got, "6789");
  ASSERT_TRUE(file->ReadAt(2, got));
  EXPECT_EQ(got, "2345");
  auto past = file->ReadAt(8, got);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Text(), "read " + path + ": unexpected end of file");
}

// A new file is made; one that is there is replaced whole, whatever its
// length was; one that cannot be replaced is an error naming it.
TEST(FileCreate, MakesANewFileOrReplacesTheOldOne) {
  TempDir tmp;
  const std::string path = tmp.Join("out.bin");
  for (std::string_view data : {"a longer first content", "short", ""}) {
    auto file = File::Create(path);
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE(file->Write(data));
    ASSERT_TRUE(file->Close());
    auto back = ReadFileAll(path);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, data);
  }
  ASSERT_TRUE(MakeDirAll(tmp.Join("dir"), kSharedDirMode));
  auto onFolder = File::Create(tmp.Join("dir"));
  ASSERT_FALSE(onFolder);
  EXPECT_TRUE(onFolder.error().Text().starts_with("open " + tmp.Join("dir") + ": ")) << onFolder.error().Text();
}

}  // namespace
}  // namespace sys
