#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "tests/support/zip_writer.h"
#include "zip/extract.h"
#include "zip/testing/archives.h"

namespace zip {
namespace {

using testsupport::TempDir;
using testsupport::ZipWriter;
using ziptest::listTree;
using ziptest::readFile;
using ziptest::noise;
using ziptest::lying;

TEST(ExtractZip, SecondExtractionOverwritesInPlace) {
  TempDir tmp;
  tmp.WriteFile("dest/a/file.txt", "an older and much longer content");
  ZipWriter zip;
  zip.Add("a/file.txt", "new").Add("b.txt", "bee");
  zip.WriteTo(tmp.Join("a.zip"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
    EXPECT_EQ(readFile(tmp.Join("dest/a/file.txt")), "new");
    EXPECT_EQ(readFile(tmp.Join("dest/b.txt")), "bee");
  }
}

TEST(ExtractZip, EmptyArchiveCreatesNothing) {
  TempDir tmp;
  ZipWriter().WriteTo(tmp.Join("a.zip"));
  ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
  EXPECT_FALSE(base::PathExists(tmp.Join("dest")));
}

// A tree deeper than MAX_PATH under a destination that is long already,
// made and removed again.
TEST(ExtractZip, DeepTreeUnderLongDestination) {
  TempDir tmp;
  const std::string segment(60, 'd');
  std::string dest = tmp.path();
  for (int i = 0; i < 3; ++i) dest = base::JoinPath({dest, segment});
  std::string name;
  for (int i = 0; i < 4; ++i) name += segment + "/";
  name += "runtime.dll";
  ZipWriter zip;
  zip.Add(name, "deep");
  zip.WriteTo(tmp.Join("a.zip"));
  ASSERT_GT(dest.size() + name.size(), 400u);

  auto s = Extract(tmp.Join("a.zip"), dest);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto got = sys::ReadFileAll(base::JoinPath({dest, name}));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "deep");

  const std::string top = base::JoinPath({tmp.path(), segment});
  auto removed = sys::RemoveAll(top);
  ASSERT_TRUE(removed.has_value()) << removed.error().Text();
  EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"a.zip"});
  EXPECT_TRUE(sys::RemoveAll(top).has_value()) << "a missing tree is already removed";
}

// Many entries over several threads: the error is that of the first failing
// entry in directory order, and every entry before it is in place.
TEST(ExtractZip, ReturnsTheFirstFailureInDirectoryOrder) {
  TempDir tmp;
  ZipWriter zip;
  std::vector<std::string> data;
  for (int i = 0; i < 40; ++i) data.push_back(noise(100000, i));
  for (int i = 0; i < 40; ++i) {
    const std::string name = base::Sprintf("f%d", 100 + i);
    if (i == 17) {
      zip.Add(name, data[i], lying(7, {}));
    } else if (i == 18 || i == 30) {
      zip.Add(name, "x", {.extraFlags = 1});
    } else {
      zip.Add(name, data[i]);
    }
  }
  zip.WriteTo(tmp.Join("a.zip"));
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "zip: entry \"f117\" fails its CRC-32 check");
  EXPECT_TRUE(base::Is(s.error(), ErrChecksum));
  for (int i = 0; i < 17; ++i) {
    const std::string name = base::Sprintf("dest/f%d", 100 + i);
    EXPECT_TRUE(readFile(tmp.Join(name)) == data[i]) << name;
  }
  EXPECT_FALSE(base::PathExists(tmp.Join("dest/f117")));
}

// The destination's volume is asked about its nearest existing folder; the
// figures stand for a volume of that much free space.
struct SpaceCase {
  uint64_t free;
  bool fits;
};

uint64_t fakeFree = 0;
std::string askedAbout;

base::Result<uint64_t> fakeFreeSpace(std::string_view path) {
  askedAbout = path;
  return fakeFree;
}

TEST(ExtractZip, AnnouncedSizesMustFitTheVolumeBesideAReserve) {
  const std::string a(300000, 'a');
  const uint64_t needed = 2 * a.size() + kSpaceReserve + 2 * kSpacePerFile;
  for (const SpaceCase c : {SpaceCase{needed, true}, SpaceCase{needed - 1, false}}) {
    TempDir tmp;
    ZipWriter zip;
    zip.Add("a.bin", a).AddDirectory("dir/").Add("dir/b.bin", a);
    zip.WriteTo(tmp.Join("a.zip"));
    fakeFree = c.free;
    auto s = Extract(tmp.Join("a.zip"), tmp.Join("new/dest"), {.freeSpace = fakeFreeSpace});
    EXPECT_EQ(askedAbout, tmp.path());
    if (c.fits) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(),
              base::Sprintf("zip: the entries announce 600000 bytes; the destination's volume has %d bytes free, of "
                            "which %d are kept in reserve",
                            c.free, kSpaceReserve + 2 * kSpacePerFile));
    EXPECT_FALSE(base::PathExists(tmp.Join("new")));
  }
}

// A file where the destination should be is in the way of its first
// folder, not of the question about free space.
TEST(ExtractZip, DestinationThatIsAFile) {
  TempDir tmp;
  tmp.WriteFile("dest", "a file");
  ZipWriter zip;
  zip.Add("a.txt", "abc");
  zip.WriteTo(tmp.Join("a.zip"));
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "mkdir " + tmp.Join("dest") + ": a file is in the way");
}

struct SameTarget {
  const char* label;
  std::vector<std::pair<std::string, std::string>> entries;  // name, data
  const char* readBack;  // holds the data of entry winner
  size_t winner;
  std::string error;  // "" for none; "%s" stands for dest/a
};

void PrintTo(const SameTarget& c, std::ostream* os) { *os << c.label; }

class ZipSameTarget : public testing::TestWithParam<SameTarget> {};

// Entries that land on one file give what unpacking them one after another
// gives: the later one wins, or the first conflict fails, every run alike.
// The first entry is large, so that written in parallel it would still be
// writing when the second is done.
TEST_P(ZipSameTarget, UnpacksAsInDirectoryOrder) {
  const SameTarget& c = GetParam();
  const std::string big = noise(3 << 20, 11);
  for (int round = 0; round < 4; ++round) {
    TempDir tmp;
    ZipWriter zip;
    for (size_t i = 0; i < c.entries.size(); ++i) zip.Add(c.entries[i].first, i == 0 ? big : c.entries[i].second);
    zip.WriteTo(tmp.Join("a.zip"));
    const std::string dest = tmp.Join("dest");
    auto s = Extract(tmp.Join("a.zip"), dest);
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), base::ReplaceAll(c.error, "%s", base::JoinPath({dest, "a"})));
    }
    const std::string& wins = c.winner == 0 ? big : c.entries[c.winner].second;
    EXPECT_TRUE(readFile(base::JoinPath({dest, c.readBack})) == wins) << c.readBack << " round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipSameTarget,
    testing::Values(SameTarget{"same_name", {{"x.bin", ""}, {"x.bin", "the later one"}}, "x.bin", 1, ""},
                    SameTarget{"same_but_case", {{"Big.bin", ""}, {"BIG.BIN", "the later one"}}, "BIG.BIN", 1, ""},
                    SameTarget{"same_after_cleaning", {{"d/x.bin", ""}, {"d/./sub/../X.bin", "later"}}, "d/X.bin", 1,
                               ""},
                    SameTarget{"file_then_folder", {{"a", ""}, {"a/b", "below"}}, "a", 0,
                               "mkdir %s: a file is in the way"}),
    [](const testing::TestParamInfo<SameTarget>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zip
