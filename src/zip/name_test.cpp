/*
 * Checks where an entry's name lands below the destination, which names are refused, and which
 * names share a SameFileKey. The landing tests work end to end: a raw name goes into a fresh
 * archive, Extract unpacks it, and the tree on disk is compared with the expected one. Refused
 * names become Failure rows, built at run time and judged by ExpectFailure against an exact error
 * text and ErrInsecurePath. The key tests call SameFileKey directly on pairs of names and touch no
 * files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"
#include "tests/support/zip_writer.h"
#include "zip/extract.h"
#include "zip/name.h"
#include "zip/testing/archives.h"

namespace zip {
namespace {

using testsupport::TempDir;
using testsupport::ZipWriter;
using ziptest::listTree;
using ziptest::readFile;
using ziptest::Failure;
using ziptest::ExpectFailure;

struct NameCase {
  const char* entry;
  const char* lands;  // path below the destination, "/"-separated
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in NameCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.entry; }

class ZipNames : public testing::TestWithParam<NameCase> {};

// Whatever the name, the one file lands inside the destination.
TEST_P(ZipNames, LandInsideTheDestination) {
  TempDir tmp;
  ZipWriter zip;
  zip.Add(GetParam().entry, "payload");
  const std::string archive = tmp.Join("a.zip");
  zip.WriteTo(archive);
  // Two levels below the temporary folder: if "../../evil.dll" did climb out, it would land in tmp
  // itself and show up in the listing below.
  const std::string dest = tmp.Join("out/dest");

  ASSERT_TRUE(Extract(archive, dest).has_value());

  // Folders are listed with a trailing slash, and the archive itself is part of the tree.
  std::vector<std::string> expected = {"a.zip", "out/", "out/dest/"};
  std::string prefix = "out/dest/";
  std::string_view rest = GetParam().lands;
  // Adds each parent folder of the landing path. For "a/b/c.txt" it pushes "out/dest/a/" and
  // "out/dest/a/b/", and leaves rest as "c.txt" for the file itself.
  for (size_t cut; (cut = rest.find('/')) != std::string_view::npos; rest.remove_prefix(cut + 1)) {
    prefix += std::string(rest.substr(0, cut)) + "/";
    expected.push_back(prefix);
  }
  expected.push_back(prefix + std::string(rest));
  std::sort(expected.begin(), expected.end());
  // Comparing the whole tree also catches leftovers beside the file, such as a folder "sub" made
  // for "sub/../../../../up.txt".
  EXPECT_EQ(listTree(tmp.path()), expected);
  EXPECT_EQ(readFile(base::JoinPath({dest, GetParam().lands})), "payload");
}

// "./x//./y/../z.txt" pushes x and y, drops y at the "..", then pushes z.txt. The last three rows
// sit just outside the refused forms: "console", "nulx" and "com10" only resemble device names;
// "longer-name~1" has a stem over 8 characters, "x~1.text" an extension over 3, "a~b-c" a hyphen
// in its tail, "~1" nothing before the tilde and "tilde~" nothing after it.
INSTANTIATE_TEST_SUITE_P(Cases, ZipNames,
                         testing::Values(NameCase{"../../evil.dll", "evil.dll"}, NameCase{"/../evil.dll", "evil.dll"},
                                         NameCase{"..\\..\\evil.dll", "evil.dll"},
                                         NameCase{"\\..\\evil.dll", "evil.dll"}, NameCase{"a\\b\\c.txt", "a/b/c.txt"},
                                         NameCase{"no/dir/entries/f.txt", "no/dir/entries/f.txt"},
                                         NameCase{"./x//./y/../z.txt", "x/z.txt"},
                                         NameCase{"sub/../../../../up.txt", "up.txt"},
                                         NameCase{"console/nulx/com10.txt", "console/nulx/com10.txt"},
                                         NameCase{"a~b-c/longer-name~1.txt/x~1.text", "a~b-c/longer-name~1.txt/x~1.text"},
                                         NameCase{"~1/tilde~", "~1/tilde~"}));

TEST(ExtractZip, SkipsEntriesNamingTheDestinationItself) {
  TempDir tmp;
  ZipWriter zip;
  // Both folder names clean to an empty target; the file after them shows that extraction carries
  // on.
  zip.AddDirectory("/").AddDirectory("./").Add("f.txt", "x");
  zip.WriteTo(tmp.Join("a.zip"));
  ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{"f.txt"});
}

class ZipRefusedNames : public testing::TestWithParam<Failure> {};

// A name that Windows would read otherwise than as a plain file below the
// destination fails its entry; the entries before it are in place.
TEST_P(ZipRefusedNames, FailTheirEntryAlone) { ExpectFailure(GetParam()); }

// Each table row becomes an archive with a harmless entry ahead of the refused one, so the row can
// also name what must already be in place.
std::vector<Failure> refusedNames() {
  std::vector<Failure> rows;
  struct Refused {
    const char* label;
    const char* name;
    const char* error;
  } refused[] = {
      {"drive", "C:/evil.dll", "zip: entry \"C:/evil.dll\": a drive or stream name is refused"},
      {"drive_relative", "c:evil.dll", "zip: entry \"c:evil.dll\": a drive or stream name is refused"},
      {"drive_backslash", "C:\\Windows\\evil.dll", "zip: entry \"C:\\\\Windows\\\\evil.dll\": a drive or stream name is refused"},
      {"stream", "a:b", "zip: entry \"a:b\": a drive or stream name is refused"},
      {"stream_deep", "dir/file.txt:hidden", "zip: entry \"dir/file.txt:hidden\": a drive or stream name is refused"},
      {"unc", "\\\\server\\share\\evil.dll", "zip: entry \"\\\\\\\\server\\\\share\\\\evil.dll\": a network path is refused"},
      {"unc_slash", "//server/share/evil.dll", "zip: entry \"//server/share/evil.dll\": a network path is refused"},
      {"long_form", "\\\\?\\C:\\evil.dll", "zip: entry \"\\\\\\\\?\\\\C:\\\\evil.dll\": a network path is refused"},
      {"con", "con", "zip: entry \"con\": \"con\" is a device name"},
      {"nul_ext", "nul.txt", "zip: entry \"nul.txt\": \"nul.txt\" is a device name"},
      {"aux_space", "AUX .log", "zip: entry \"AUX .log\": \"AUX .log\" is a device name"},
      {"com_in_folder", "sub/COM1/x.txt", "zip: entry \"sub/COM1/x.txt\": \"COM1\" is a device name"},
      {"lpt_superscript", "lpt\xc2\xb9.txt", "zip: entry \"lpt¹.txt\": \"lpt¹.txt\" is a device name"},
      {"conin", "CONIN$", "zip: entry \"CONIN$\": \"CONIN$\" is a device name"},
      // Windows would trim these: "trail." would land as "trail".
      {"trailing_dot", "trail.", "zip: entry \"trail.\": \"trail.\" ends in a dot or a space"},
      {"trailing_space", "trail ", "zip: entry \"trail \": \"trail \" ends in a dot or a space"},
      {"trailing_dots_in_folder", "sub/dir../x.txt",
       "zip: entry \"sub/dir../x.txt\": \"dir..\" ends in a dot or a space"},
      {"only_dots", "a/...", "zip: entry \"a/...\": \"...\" ends in a dot or a space"},
      {"short_name_wine", "ab~~~k2f.txt",
       "zip: entry \"ab~~~k2f.txt\": \"ab~~~k2f.txt\" has the form of a short name, which may stand for another "
       "file"},
      {"short_name_folder", "PROGRA~1/x.dll",
       "zip: entry \"PROGRA~1/x.dll\": \"PROGRA~1\" has the form of a short name, which may stand for another file"},
      {"short_name_file", "d/bigfi~12.bin",
       "zip: entry \"d/bigfi~12.bin\": \"bigfi~12.bin\" has the form of a short name, which may stand for another "
       "file"},
      {"short_name_tilde_first", "~ABCDE~1.TXT",
       "zip: entry \"~ABCDE~1.TXT\": \"~ABCDE~1.TXT\" has the form of a short name, which may stand for another "
       "file"},
      {"short_name_tildes_inside", "A~B~CD~1.TXT",
       "zip: entry \"A~B~CD~1.TXT\": \"A~B~CD~1.TXT\" has the form of a short name, which may stand for another "
       "file"},
      {"short_name_wine_no_stem", "d/~~~~~K2F",
       "zip: entry \"d/~~~~~K2F\": \"~~~~~K2F\" has the form of a short name, which may stand for another file"},
  };
  for (const Refused& r : refused) {
    // Captured by value as a string of its own: the row's function runs after this one has
    // returned, when the table is gone.
    const std::string name = r.name;
    rows.push_back({r.label, [name](ZipWriter& z) { z.Add("first.txt", "1").Add(name, "evil"); }, r.error,
                    {"first.txt"}, &ErrInsecurePath});
  }
  // Kept out of the table because a const char* would end at the NUL; the explicit length 7 keeps
  // all of the name.
  rows.push_back({"nul_byte", [](ZipWriter& z) { z.Add(std::string("a\0b.txt", 7), "x"); },
                  "zip: entry \"a\\x00b.txt\": a name holding a NUL character is refused", {}, &ErrInsecurePath});
  return rows;
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ZipRefusedNames, testing::ValuesIn(refusedNames()),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.label); });

TEST(SameFileKey, SharedByNamesWindowsTakesForOneFile) {
  // Each non-ASCII character gives one mark however many bytes it takes: the three-byte Kelvin
  // sign and "k" both become the single byte 0x01.
  const std::pair<const char*, const char*> same[] = {
      {"Big.bin", "BIG.BIN"}, {"dir/x", "DIR/X"}, {"\xc3\x84.txt", "\xc3\xa4.txt"},  // Ä and ä
      {"\xc4\xb1.txt", "I.txt"},                                                   // dotless i
      {"\xc5\xbf", "S"},                                                           // long s
      {"\xe2\x84\xaa", "k"},                                                       // Kelvin sign
      {"a\xff", "a\xfe"},  // invalid bytes: both U+FFFD on the way to UTF-16
  };
  for (const auto& [a, b] : same) EXPECT_EQ(SameFileKey(a), SameFileKey(b)) << a << " / " << b;
  // Guards against a key that is too coarse: one constant for every name would pass the loop
  // above. "ab" and "a/b" differ because the slash stays in the key.
  const std::pair<const char*, const char*> apart[] = {{"a.bin", "b.bin"}, {"a/b", "a/c"}, {"ab", "a/b"}, {"x", "xx"}};
  for (const auto& [a, b] : apart) EXPECT_NE(SameFileKey(a), SameFileKey(b)) << a << " / " << b;
}

}  // namespace
}  // namespace zip
