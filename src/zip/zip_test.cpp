/*
 * Builds small zip archives with ZipWriter in a fresh temporary folder, runs Extract on them, and
 * compares the result, the exact error text and the tree left on disk. The larger groups are
 * tables of cases, each driven by one parameterized test whose helpers turn a case into archive
 * bytes. Failures are told apart by when they strike: an archive refused whole leaves no
 * destination, while a failing entry leaves what was unpacked before it. One test leaves Extract
 * aside and drives ArchiveFile, ReadDirectory and FileReader itself, and another checks
 * SameFileKey alone. The free-space test passes its figures through two globals, which it sets or
 * reads around each Extract call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"
#include "base/strings.h"
#include "zip/extract.h"
#include "zip/name.h"
#include "zip/reader.h"

namespace zip {
namespace {

using testsupport::TempDir;
using testsupport::ZipEntryOptions;
using testsupport::ZipMaker;
using testsupport::ZipMethod;
using testsupport::ZipWriter;

// Every file and folder below root, "/"-separated, folders with a trailing "/".
std::vector<std::string> listTree(const std::string& root) {
  // The names come back sorted, so an expected list has to be in the same byte order, as in "d/"
  // before "ok.txt".
  std::vector<std::string> out;
  std::error_code ec;
  const auto base = base::FsPath(root);
  // The iterator is given an error code, so a root that doesn't exist ends the loop at once and
  // gives an empty list instead of throwing. Tests rely on this when they expect an empty tree,
  // whether or not the destination was made.
  for (auto it = std::filesystem::recursive_directory_iterator(base, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    std::string rel = base::PathText(std::filesystem::relative(it->path(), base));
    // Paths come with backslashes on Windows; with one separator the expected lists can be written
    // the same way everywhere.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(it->is_directory() ? rel + "/" : rel);
  }
  // Directory iteration has no defined order, so without sorting the comparisons could change from
  // run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// A file that can't be read gives a text with the cause in place of its data, so a comparison with
// the expected data fails and shows why.
std::string readFile(const std::string& path) {
  auto data = sys::ReadFileAll(path);
  return data ? *data : "<unreadable: " + data.error().Text() + ">";
}

// Pseudo-random bytes that deflate poorly, so entries span many buffers.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    // A linear congruential step; the unsigned arithmetic wraps at 2^32 by definition, so one seed
    // gives the same bytes on every run and a test can compare what it reads back.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short period,
    // which deflate would exploit.
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// A stored entry name and where it must land. Only the path is at stake here; the entry's data is
// the same in each case.
struct NameCase {
  const char* entry;
  const char* lands;  // path below the destination, "/"-separated
};

// Googletest finds this overload by argument type and shows the entry name for a failed case in
// place of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.entry; }

class ZipNames : public testing::TestWithParam<NameCase> {};

// Whatever the name, the one file lands inside the destination.
TEST_P(ZipNames, LandInsideTheDestination) {
  TempDir tmp;
  ZipWriter zip;
  zip.Add(GetParam().entry, "payload");
  const std::string archive = tmp.Join("a.zip");
  zip.WriteTo(archive);
  // The destination sits two folders below the temporary one, so "../../evil.dll", if it were
  // followed literally, would land beside a.zip, where the listing still sees it.
  const std::string dest = tmp.Join("out/dest");

  ASSERT_TRUE(Extract(archive, dest).has_value());

  // The listing covers the whole temporary folder, so the archive and the folders leading to the
  // destination belong to the expected result too.
  std::vector<std::string> expected = {"a.zip", "out/", "out/dest/"};
  std::string prefix = "out/dest/";
  std::string_view rest = GetParam().lands;
  // Adds each folder on the way to the file. For "a/b/c.txt" the rounds append "out/dest/a/" and
  // "out/dest/a/b/" and leave "c.txt" in rest, which is added as the file after the loop.
  for (size_t cut; (cut = rest.find('/')) != std::string_view::npos; rest.remove_prefix(cut + 1)) {
    prefix += std::string(rest.substr(0, cut)) + "/";
    expected.push_back(prefix);
  }
  expected.push_back(prefix + std::string(rest));
  // listTree sorts its result, so the expected list needs the same order.
  std::sort(expected.begin(), expected.end());
  // Compares from the temporary folder and not from the destination, so a file written outside the
  // destination shows up as an extra name.
  EXPECT_EQ(listTree(tmp.path()), expected);
  EXPECT_EQ(readFile(base::JoinPath({dest, GetParam().lands})), "payload");
}

// Climbing stops at the destination: "sub/../../../../up.txt" lands as "up.txt", and
// "./x//./y/../z.txt" loses its empty and dot parts and the "y" that ".." cancels. The last names
// come close to the device and short names refused in failures(), yet must be accepted unchanged:
// "com10" is no device, and "longer-name~1" is too long for a short name.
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
  // Both directory names clean to nothing, which leaves the destination itself. They must neither
  // fail nor keep the entry after them from being unpacked.
  zip.AddDirectory("/").AddDirectory("./").Add("f.txt", "x");
  zip.WriteTo(tmp.Join("a.zip"));
  ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{"f.txt"});
}

// The maker decides how external attributes mark a directory.
TEST(ExtractZip, DirectoryEntriesByNameOrAttributes) {
  // Unix makers keep the mode in the upper 16 bits of the external attributes; the MS-DOS bits are
  // in the low byte.
  constexpr uint32_t unixDir = 040755u << 16;
  constexpr uint32_t unixFile = 0100644u << 16;
  // The directory column is the expected outcome. "slash/" is a directory by its name although its
  // mode says file, while "unixdosbit" and "fatunixmode" carry the directory mark of the other
  // kind of system, which must be ignored.
  struct Row {
    const char* name;
    ZipMaker maker;
    uint32_t attributes;
    bool directory;
  } rows[] = {
      {"slash/", ZipMaker::Unix, unixFile, true},     {"fat", ZipMaker::Fat, 0x10, true},
      {"ntfs", ZipMaker::Ntfs, 0x10, true},           {"vfat", ZipMaker::Vfat, 0x10, true},
      {"unix", ZipMaker::Unix, unixDir, true},        {"mac", ZipMaker::MacOs, unixDir, true},
      {"unixdosbit", ZipMaker::Unix, unixFile | 0x10, false}, {"fatunixmode", ZipMaker::Fat, unixDir, false},
      {"plain", ZipMaker::Fat, 0x20, false},
  };
  TempDir tmp;
  ZipWriter zip;
  for (const Row& r : rows) {
    ZipEntryOptions o;
    o.maker = r.maker;
    o.externalAttributes = r.attributes;
    if (r.directory) {
      zip.AddDirectory(r.name, o);
    } else {
      zip.Add(r.name, "file", o);
    }
  }
  zip.WriteTo(tmp.Join("a.zip"));
  ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
  for (const Row& r : rows) {
    const auto p = base::FsPath(tmp.Join(std::string("dest/") + r.name));
    EXPECT_EQ(std::filesystem::is_directory(p), r.directory) << r.name;
    // A row that must be a file also has to keep its data, so an entry that is skipped can't pass
    // as "not a directory".
    if (!r.directory) {
      EXPECT_EQ(readFile(base::PathText(p)), "file") << r.name;
    }
  }
}

// Stored and deflated entries, data descriptors, ZIP64 fields and end
// records, an archive comment, and entries larger than any buffer.
TEST(ExtractZip, ReadsEveryLayout) {
  // 700 KiB that hardly shrink keep both the compressed and the plain side long, while the zeros
  // below shrink to very little and expand to 1 MiB.
  const std::string big = noise(700 * 1024, 7);
  const std::string zeros(1024 * 1024, '\0');
  // Each row is one way to lay out an entry. The empty ones matter because they end without giving
  // a single byte and must still leave a file.
  struct Row {
    const char* name;
    std::string data;
    ZipEntryOptions options;
  } rows[] = {
      {"deflated.txt", "hello, deflated", {}},
      {"stored.txt", "hello, stored", {.method = ZipMethod::Stored}},
      {"descriptor.bin", big, {.dataDescriptor = true}},
      {"zip64.bin", big, {.zip64 = true}},
      {"zip64-descriptor.txt", "both", {.dataDescriptor = true, .zip64 = true}},
      {"big-stored.bin", big, {.method = ZipMethod::Stored, .zip64 = true}},
      {"zeros.bin", zeros, {}},
      {"empty.txt", "", {}},
      {"empty-stored.txt", "", {.method = ZipMethod::Stored}},
  };
  // The same entries are read once with the plain end record and once with the ZIP64 one, so the
  // form of the end record is tested apart from the ZIP64 fields of single entries.
  for (bool zip64End : {false, true}) {
    TempDir tmp;
    ZipWriter zip;
    zip.archiveOptions().zip64End = zip64End;
    // The comment holds the four signature bytes of an end record. A search from the end of the
    // file meets them before the real record and must not settle for them.
    zip.archiveOptions().comment = "comment with PK\x05\x06 inside";
    for (const Row& r : rows) zip.Add(r.name, r.data, r.options);
    zip.WriteTo(tmp.Join("a.zip"));
    auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    for (const Row& r : rows) {
      // Compares inside EXPECT_TRUE so that a mismatch prints the row's name and not hundreds of
      // kilobytes of data.
      EXPECT_TRUE(readFile(tmp.Join(std::string("dest/") + r.name)) == r.data) << r.name << " zip64End=" << zip64End;
    }
  }
}

TEST(ExtractZip, SecondExtractionOverwritesInPlace) {
  TempDir tmp;
  // The old file is longer than the new one, so a write that didn't cut it short would leave the
  // old tail behind "new".
  tmp.WriteFile("dest/a/file.txt", "an older and much longer content");
  ZipWriter zip;
  zip.Add("a/file.txt", "new").Add("b.txt", "bee");
  zip.WriteTo(tmp.Join("a.zip"));
  // The first round replaces a foreign file and creates b.txt; the second runs over the output of
  // the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Extract(tmp.Join("a.zip"), tmp.Join("dest")).has_value());
    EXPECT_EQ(readFile(tmp.Join("dest/a/file.txt")), "new");
    EXPECT_EQ(readFile(tmp.Join("dest/b.txt")), "bee");
  }
}

// An archive without entries is valid: extraction succeeds, and not even the destination folder is
// made.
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
  // Three segments of 60 characters with their separators add 183 characters to the temporary
  // path, and the entry's name below adds 4 * 61 + 11 = 255, so the full path goes well past the
  // 260 of MAX_PATH.
  for (int i = 0; i < 3; ++i) dest = base::JoinPath({dest, segment});
  std::string name;
  for (int i = 0; i < 4; ++i) name += segment + "/";
  name += "runtime.dll";
  ZipWriter zip;
  zip.Add(name, "deep");
  zip.WriteTo(tmp.Join("a.zip"));
  // Guards the test itself: if the lengths were changed, it could otherwise pass without ever
  // reaching a long path.
  ASSERT_GT(dest.size() + name.size(), 400u);

  auto s = Extract(tmp.Join("a.zip"), dest);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto got = sys::ReadFileAll(base::JoinPath({dest, name}));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "deep");

  // The topmost of the long folders; removing it has to take the whole chain below along, and the
  // archive beside it must stay.
  const std::string top = base::JoinPath({tmp.path(), segment});
  auto removed = sys::RemoveAll(top);
  ASSERT_TRUE(removed.has_value()) << removed.error().Text();
  EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"a.zip"});
  EXPECT_TRUE(sys::RemoveAll(top).has_value()) << "a missing tree is already removed";
}

// One archive that fails while its entries are unpacked. The error is the full text, so a change
// of wording in the package means a change here.
struct Failure {
  const char* label;
  std::function<void(ZipWriter&)> build;
  std::string error;
  std::vector<std::string> tree;  // what the destination holds afterwards
  // Points to the error that base::Is must find in the result; a row that names none expects
  // ErrFormat.
  const base::Error* kind = &ErrFormat;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.label; }

class ZipFailures : public testing::TestWithParam<Failure> {};

// One case checks three things: the text, the kind and the tree. The tree shows that entries
// before the failing one stay, and that a folder made for the failing file stays as well, as "d/"
// does in "damaged_crc".
TEST_P(ZipFailures, GiveTheFirstErrorAndRemoveOnlyTheFailedFile) {
  TempDir tmp;
  ZipWriter zip;
  GetParam().build(zip);
  zip.WriteTo(tmp.Join("a.zip"));
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), GetParam().error);
  EXPECT_TRUE(base::Is(s.error(), *GetParam().kind));
  EXPECT_EQ(listTree(tmp.Join("dest")), GetParam().tree);
}

// Options for an entry whose headers state this CRC-32 and size whatever its data is. An empty
// optional states nothing for that field, so a case can falsify one of them and leave the other
// alone.
ZipEntryOptions lying(std::optional<uint32_t> crc, std::optional<uint64_t> size, ZipMethod m = ZipMethod::Deflated) {
  ZipEntryOptions o;
  o.method = m;
  o.crc = crc;
  o.uncompressedSize = size;
  return o;
}

// Joins two groups: rows written out in full, for damaged data and unsupported features, and rows
// made from the table of refused names, which share one archive layout and one error kind.
std::vector<Failure> failures() {
  // "short" announces 10 bytes for 3, which its deflated data could well expand to, so the
  // shortfall shows only while reading. The same claim on a stored entry is refused in advance;
  // see "stored_beyond_its_data" in hostile().
  std::vector<Failure> rows = {
      {"damaged_crc", [](ZipWriter& z) { z.Add("ok.txt", "fine").Add("d/bad.txt", "damaged", lying(0x1234, {})); },
       "zip: entry \"d/bad.txt\" fails its CRC-32 check", {"d/", "ok.txt"}, &ErrChecksum},
      {"damaged_crc_stored",
       [](ZipWriter& z) { z.Add("bad.txt", std::string(600000, 'x'), lying(1, {}, ZipMethod::Stored)); },
       "zip: entry \"bad.txt\" fails its CRC-32 check", {}, &ErrChecksum},
      {"bomb", [](ZipWriter& z) { z.Add("bomb.bin", std::string(8 << 20, '\0'), lying({}, 1000)); },
       "zip: entry \"bomb.bin\" holds more than its announced 1000 bytes", {}},
      {"bomb_stored", [](ZipWriter& z) { z.Add("s.bin", "0123456789", lying({}, 4, ZipMethod::Stored)); },
       "zip: entry \"s.bin\" holds more than its announced 4 bytes", {}},
      {"short", [](ZipWriter& z) { z.Add("short.bin", "abc", lying({}, 10)); },
       "zip: entry \"short.bin\" ends after 3 of its announced 10 bytes", {}},
      {"unsupported_method", [](ZipWriter& z) { z.Add("x/y.bz2", "BZh9", {.rawMethod = 12}); },
       "zip: entry \"x/y.bz2\" uses unsupported compression method 12", {"x/"}, &ErrAlgorithm},
      {"encrypted", [](ZipWriter& z) { z.Add("secret.txt", "????", {.extraFlags = 1}); },
       "zip: entry \"secret.txt\" is encrypted", {}, &ErrAlgorithm},
      {"damaged_deflate", [](ZipWriter& z) { z.Add("x.bin", "\xff\xff", {.rawMethod = 8}); },
       "zip: entry \"x.bin\" has damaged deflate data (invalid block type)", {}},
      {"truncated_deflate",
       [](ZipWriter& z) {
         // The method is given raw so that the already deflated bytes go in as they are. The
         // announced 100000 bytes are what the whole stream holds, and 5000 compressed bytes could
         // reach them at the greatest ratio (5000 * 1032), so the entry gets past the size check
         // and fails where the stream breaks off.
         ZipEntryOptions o{.rawMethod = 8};
         o.uncompressedSize = 100000;
         z.Add("t.bin", testsupport::Deflate(noise(100000, 3)).substr(0, 5000), o);
       },
       "zip: entry \"t.bin\" has truncated deflate data", {}},
  };
  // Names that must be refused, with the error for each. The text quotes the entry with its
  // backslashes doubled and, where one part of the path is to blame, that part alone as well:
  // "sub/COM1/x.txt" is refused for "COM1".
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
    // The lambda captures this string by value, so the row owns its name after the loop and the
    // table are gone.
    const std::string name = r.name;
    // A good entry goes first and must remain, which shows that a bad name fails its own entry and
    // not the archive as a whole.
    rows.push_back({r.label, [name](ZipWriter& z) { z.Add("first.txt", "1").Add(name, "evil"); }, r.error,
                    {"first.txt"}, &ErrInsecurePath});
  }
  // Kept out of the table because its names are C strings, which would end at the NUL. The
  // explicit length of 7 keeps the bytes after it.
  rows.push_back({"nul_byte", [](ZipWriter& z) { z.Add(std::string("a\0b.txt", 7), "x"); },
                  "zip: entry \"a\\x00b.txt\": a name holding a NUL character is refused", {}, &ErrInsecurePath});
  return rows;
}

// The label becomes part of the test's name, so labels must be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ZipFailures, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.label); });

// An archive that must be refused whole, and the error it gives.
struct BadArchive {
  const char* label;
  // Called by the test itself, so an archive is built when its case runs and not when the cases
  // are registered.
  std::function<std::string()> bytes;
  std::string error;
};

void PrintTo(const BadArchive& b, std::ostream* os) { *os << b.label; }

class ZipStructure : public testing::TestWithParam<BadArchive> {};

// An archive refused as a whole writes nothing.
TEST_P(ZipStructure, IsRefusedBeforeAnyEntry) {
  TempDir tmp;
  tmp.WriteFile("a.zip", GetParam().bytes());
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), GetParam().error);
  EXPECT_TRUE(base::Is(s.error(), ErrFormat));
  // Stricter than an empty listing: the destination folder itself must not exist, so the refusal
  // has to come before any folder is made.
  EXPECT_FALSE(base::PathExists(tmp.Join("dest")));
}

// Bytes of a sound archive with two entries, unless lie changes the archive options. It runs after
// the entries are added and before the bytes are made, so its values end up in the end records.
std::string twoEntries(const std::function<void(testsupport::ZipArchiveOptions&)>& lie = {}) {
  ZipWriter zip;
  zip.Add("a.txt", "first entry").Add("b.txt", "second entry");
  // Calling an empty std::function throws, and the default argument is one.
  if (lie) lie(zip.archiveOptions());
  return zip.Bytes();
}

// Cases in which the end record or the directory can't be right. "truncated_by_one" cuts the last
// byte of an end record without a comment, leaving 21 of its 22 bytes. "zip64_directory_outside"
// needs the ZIP64 end record because an offset of 2^40 doesn't fit the 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipStructure,
    testing::Values(
        BadArchive{"not_zip", [] { return std::string("plain text, no archive here"); }, "zip: not a valid zip file"},
        BadArchive{"empty", [] { return std::string(); }, "zip: not a valid zip file"},
        BadArchive{"truncated", [] { auto b = twoEntries(); return b.substr(0, b.size() / 2); }, "zip: not a valid zip file"},
        BadArchive{"truncated_by_one", [] { auto b = twoEntries(); return b.substr(0, b.size() - 1); },
               "zip: not a valid zip file"},
        BadArchive{"directory_outside", [] { return twoEntries([](auto& o) { o.directoryOffset = 1 << 20; }); },
               "zip: central directory lies outside the file"},
        BadArchive{"directory_too_long", [] { return twoEntries([](auto& o) { o.directorySize = 1 << 20; }); },
               "zip: central directory lies outside the file"},
        BadArchive{"zip64_directory_outside",
               [] { return twoEntries([](auto& o) { o.zip64End = true; o.directoryOffset = 1ull << 40; }); },
               "zip: central directory lies outside the file"},
        BadArchive{"count_mismatch", [] { return twoEntries([](auto& o) { o.entryCount = 3; }); },
               "zip: end record announces 3 entries, central directory holds 2"},
        BadArchive{"count_mismatch_zip64", [] { return twoEntries([](auto& o) { o.zip64End = true; o.entryCount = 1; }); },
               "zip: end record announces 1 entries, central directory holds 2"},
        BadArchive{"entry_outside",
               [] {
                 ZipWriter zip;
                 // The sound first entry must not be unpacked either: the false size of the second
                 // is found while the directory is checked.
                 zip.Add("ok.txt", "fine").Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 1 << 30});
                 return zip.Bytes();
               },
               "zip: entry \"a.txt\" lies outside the file"},
        BadArchive{"entry_offset_outside",
               [] {
                 ZipWriter zip;
                 zip.Add("a.txt", "abc", {.zip64 = true});
                 // The entry is written correctly and its offset changed afterwards in the
                 // finished bytes. The position below counts back over the 22 bytes of an end
                 // record without a comment.
                 std::string b = zip.Bytes();
                 // The ZIP64 field's offset is the directory's last 8 bytes before the end record.
                 const size_t at = b.size() - 22 - 8;
                 // Little-endian for 2^32, far past the end of this small file. The length is
                 // given because the bytes begin with NUL, where a plain C string would end.
                 b.replace(at, 8, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8));
                 return b;
               },
               "zip: entry \"a.txt\" lies outside the file"}),
    [](const testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.label); });

TEST(ExtractZip, MissingArchiveIsNotExist) {
  TempDir tmp;
  auto s = Extract(tmp.Join("missing.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  // A missing archive keeps the file system's error kind and isn't reported as a format error.
  EXPECT_TRUE(base::Is(s.error(), base::ErrNotExist)) << s.error().Text();
  // Only the beginning is compared, since the rest is the reason for the failed open.
  EXPECT_TRUE(s.error().Text().starts_with("open " + tmp.Join("missing.zip") + ": ")) << s.error().Text();
}

TEST(ExtractZip, DamagedLocalHeaderFailsThatEntry) {
  TempDir tmp;
  ZipWriter zip;
  zip.Add("a.txt", "abc");
  std::string b = zip.Bytes();
  // The first byte of the file is also the first of the entry's local header signature. The
  // central directory stays intact, so the archive opens and the damage is met only at the entry.
  b[0] = 'X';
  tmp.WriteFile("a.zip", b);
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "zip: entry \"a.txt\" has a damaged local header");
  EXPECT_TRUE(base::Is(s.error(), ErrFormat));
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{});
}

// Many entries over several threads: the error is that of the first failing
// entry in directory order, and every entry before it is in place.
TEST(ExtractZip, ReturnsTheFirstFailureInDirectoryOrder) {
  TempDir tmp;
  ZipWriter zip;
  std::vector<std::string> data;
  // Each entry gets its own seed, so data written to the wrong file would not go unnoticed.
  for (int i = 0; i < 40; ++i) data.push_back(noise(100000, i));
  for (int i = 0; i < 40; ++i) {
    const std::string name = base::Sprintf("f%d", 100 + i);
    // Entry 17 fails only after its 100000 bytes have been read and checked, while 18 and 30 can
    // be refused at once as encrypted. With several threads those errors may well come first, and
    // the one from 17 must still be returned.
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
  // Checks just the entries before the failing one. Whether later ones were written depends on the
  // threads, so nothing is expected of them.
  for (int i = 0; i < 17; ++i) {
    const std::string name = base::Sprintf("dest/f%d", 100 + i);
    EXPECT_TRUE(readFile(tmp.Join(name)) == data[i]) << name;
  }
  EXPECT_FALSE(base::PathExists(tmp.Join("dest/f117")));
}

// Little-endian bytes written over an archive at a fixed offset.
std::string patched(std::string bytes, size_t at, uint64_t value, size_t width) {
  // The lowest byte goes first: value 20 with width 2 writes 0x14 and 0x00. The indexing isn't
  // checked, so at + width must lie within the string.
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

class HostileArchives : public testing::TestWithParam<BadArchive> {};

// Archives that would hang, write far more than they hold, or install
// something other than their central directory says: each ends with a
// format error, and no file is written.
TEST_P(HostileArchives, EndWithAFormatErrorAndWriteNoFile) {
  TempDir tmp;
  tmp.WriteFile("a.zip", GetParam().bytes());
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), GetParam().error);
  EXPECT_TRUE(base::Is(s.error(), ErrFormat));
  // An empty listing covers both a destination that was never made and one that was made but holds
  // nothing, since some of these cases fail only once the entry's local header is read.
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{});
}

// Offsets in an archive whose first entry is "a.txt" with no extra field:
// the local header's method, sizes and name.
constexpr size_t kLocalMethod = 8;
constexpr size_t kLocalCompressedSize = 18;
constexpr size_t kLocalSize = 22;
// Equals kLocalHeaderLen, because the name follows the fixed part directly; any extra field comes
// after the name.
constexpr size_t kLocalName = 30;

// With a single entry the local header starts at byte 0, so the offsets above index the returned
// string directly.
std::string oneEntry(const ZipEntryOptions& o = {}) {
  ZipWriter zip;
  zip.Add("a.txt", "the entry's own bytes", o);
  return zip.Bytes();
}

// The cases fall into three groups: sizes the compressed data can't reach, records that overlap,
// and local headers that disagree with the central directory. The last group changes a local field
// in finished bytes, so that the directory keeps the original value.
std::vector<BadArchive> hostile() {
  // The errors state the compressed size, which is up to the deflate library. It is measured from
  // the same input instead of being written down as a number.
  const std::string tiny = testsupport::Deflate("tiny");
  return {
      {"size_2_64_minus_1",
       [] {
         ZipWriter zip;
         // The largest 64-bit value: adding 1 to it gives 0, so a check that computes with the
         // announced size has to avoid wrapping.
         zip.Add("huge.bin", "tiny", {.zip64 = true, .uncompressedSize = UINT64_MAX});
         return zip.Bytes();
       },
       base::Sprintf("zip: entry \"huge.bin\" announces 18446744073709551615 bytes, more than its %d compressed bytes "
                     "can hold",
                     tiny.size())},
      {"deflate_beyond_its_ratio",
       [] {
         ZipWriter zip;
         zip.Add("big.bin", "tiny", {.zip64 = true, .uncompressedSize = 1ull << 40});
         return zip.Bytes();
       },
       base::Sprintf("zip: entry \"big.bin\" announces 1099511627776 bytes, more than its %d compressed bytes can hold",
                     tiny.size())},
      {"stored_beyond_its_data",
       [] {
         ZipWriter zip;
         // Stored data can't expand, so 3 bytes can never give 10, and the claim is refused
         // without reading them.
         zip.Add("s.bin", "abc", {.method = ZipMethod::Stored, .uncompressedSize = 10});
         return zip.Bytes();
       },
       "zip: entry \"s.bin\" announces 10 bytes, more than its 3 compressed bytes can hold"},
      {"ten_entries_one_stream",
       [] {
         ZipWriter zip;
         zip.Add("a.bin", std::string(1 << 20, '\0'));
         // Nine more directory entries for the first one's data: ten files of 1 MiB from a single
         // small stream. They share its name, which is why the error gives "a.bin" twice.
         for (int i = 0; i < 9; ++i) zip.AddAlias(0);
         return zip.Bytes();
       },
       "zip: entries \"a.bin\" and \"a.bin\" overlap"},
      {"data_runs_into_the_next_entry",
       [] {
         ZipWriter zip;
         // The data begins at 30 + 5 = 35 and really ends at 38, where the next local header
         // starts. The announced 40 bytes would take it to 75.
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 40});
         zip.Add("b.txt", "def");
         return zip.Bytes();
       },
       "zip: entries \"a.txt\" and \"b.txt\" overlap"},
      {"data_runs_into_the_directory",
       [] {
         ZipWriter zip;
         // The same false claim with no entry behind it: the data would end at 45, while the
         // directory begins at 38.
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 10});
         return zip.Bytes();
       },
       "zip: entry \"a.txt\" overlaps the central directory"},
      {"local_extra_runs_into_the_next_entry",
       [] {
         ZipWriter zip;
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored}).Add("b.txt", "def");
         // The data would now begin at 55, beyond the start of b.txt at 38. The central directory
         // doesn't give the local extra field's length, so this overlap can be seen only after the
         // local header is read, and it has an error of its own.
         return patched(zip.Bytes(), 28, 20, 2);  // the local extra field's length
       },
       "zip: entry \"a.txt\" overlaps the record after it"},
      {"local_name", [] { return patched(oneEntry(), kLocalName, 'b', 1); },
       "zip: entry \"a.txt\": its local header gives another name than the central directory"},
      {"local_method", [] { return patched(oneEntry(), kLocalMethod, 0, 2); },
       "zip: entry \"a.txt\": its local header gives another method than the central directory"},
      {"local_size", [] { return patched(oneEntry(), kLocalSize, 1000, 4); },
       "zip: entry \"a.txt\": its local header gives another size than the central directory"},
      {"local_compressed_size",
       [] { return patched(oneEntry({.method = ZipMethod::Stored}), kLocalCompressedSize, 3, 4); },
       "zip: entry \"a.txt\": its local header gives another compressed size than the central directory"},
      {"local_zip64_size",
       [] {
         // The ZIP64 field follows the name: tag, length, then the size.
         return patched(oneEntry({.zip64 = true}), kLocalName + 5 + 4, 1000, 8);
       },
       "zip: entry \"a.txt\": its local header gives another size than the central directory"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchives, testing::ValuesIn(hostile()),
                         [](const testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.label); });

// The budget of one byte past the announced size must not wrap when the
// announced size is the largest there is (the directory check refuses such
// an entry first; the reader stands on its own).
TEST(FileReader, EndsOnAnEntryAnnouncingTheLargestSize) {
  TempDir tmp;
  ZipWriter zip;
  // Sizes after the data, so the local header has none to disagree with.
  zip.Add("huge.bin", "tiny", {.dataDescriptor = true});
  zip.WriteTo(tmp.Join("a.zip"));
  auto archive = ArchiveFile::Open(tmp.Join("a.zip"));
  ASSERT_TRUE(archive) << archive.error().Text();
  auto files = ReadDirectory(*archive);
  ASSERT_TRUE(files) << files.error().Text();
  // A copy taken after ReadDirectory has accepted the archive; the size is changed here because
  // the directory check would not let it through.
  File huge = files->at(0);
  huge.uncompressedSize = UINT64_MAX;
  FileReader reader;
  ASSERT_TRUE(reader.Open(*archive, huge));
  std::string got;
  // Declared outside the loop so that the last result, the one that ended it, can be examined
  // afterwards.
  base::Result<size_t> n;
  char buf[64];
  // Stops on an error or on a read of 0 bytes. The limit of 100 rounds turns a reader that never
  // ends into a failed test instead of a hanging one.
  for (int round = 0; round < 100 && (n = reader.Read(buf, sizeof buf)) && *n > 0; ++round) got.append(buf, *n);
  // The data arrives before the shortfall is reported. A budget that had wrapped to 0 would have
  // let none of it through.
  EXPECT_EQ(got, "tiny");
  // The reader has to end with an error; a plain 0, the usual sign of the end, would hide the
  // missing bytes.
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "zip: entry \"huge.bin\" ends after 4 of its announced 18446744073709551615 bytes");
  EXPECT_TRUE(base::Is(n.error(), ErrFormat));
}

// The destination's volume is asked about its nearest existing folder; the
// figures stand for a volume of that much free space.
struct SpaceCase {
  uint64_t free;
  bool fits;
};

// Set by the test before each Extract call and returned by fakeFreeSpace.
uint64_t fakeFree = 0;
// The path of the latest question, kept as a string of its own because the view passed in need not
// outlive the call.
std::string askedAbout;

// Takes the place of the real query through the freeSpace option, so the limit can be tested to
// the byte without filling a disk.
base::Result<uint64_t> fakeFreeSpace(std::string_view path) {
  askedAbout = path;
  return fakeFree;
}

TEST(ExtractZip, AnnouncedSizesMustFitTheVolumeBesideAReserve) {
  const std::string a(300000, 'a');
  // The exact limit: both announced sizes, the fixed reserve and an allowance for each of the two
  // files. The directory entry adds nothing.
  const uint64_t needed = 2 * a.size() + kSpaceReserve + 2 * kSpacePerFile;
  // The first case has just enough and the second one byte less, so a check that is off by one
  // fails one of them.
  for (const SpaceCase c : {SpaceCase{needed, true}, SpaceCase{needed - 1, false}}) {
    TempDir tmp;
    ZipWriter zip;
    // Runs of one letter shrink to very little, so the archive is far smaller than the 600000
    // bytes at issue: the announced sizes count, not the compressed ones.
    zip.Add("a.bin", a).AddDirectory("dir/").Add("dir/b.bin", a);
    zip.WriteTo(tmp.Join("a.zip"));
    fakeFree = c.free;
    auto s = Extract(tmp.Join("a.zip"), tmp.Join("new/dest"), {.freeSpace = fakeFreeSpace});
    // Neither "new" nor "new/dest" exists yet, so the question goes up to the temporary folder.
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
    // Even the parent of the destination must be missing, so the space check has to come before
    // the first folder is made.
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
  // The whole text is compared, so the failure has to come from making the folder, and the space
  // query must have accepted a path that is a file.
  EXPECT_EQ(s.error().Text(), "mkdir " + tmp.Join("dest") + ": a file is in the way");
}

struct SameTarget {
  const char* label;
  // The data of the first entry is left empty in the table, as the test puts its own large data
  // there.
  std::vector<std::pair<std::string, std::string>> entries;  // name, data
  const char* readBack;  // holds the data of entry winner
  // An index into entries; 0 stands for the large data and not for the empty string in the table.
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
  // A wrong order between threads would show only now and then, so each case is run several times
  // on a fresh folder.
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
      // The destination's path is known only at run time, so the table holds a placeholder for it.
      EXPECT_EQ(s.error().Text(), base::ReplaceAll(c.error, "%s", base::JoinPath({dest, "a"})));
    }
    const std::string& wins = c.winner == 0 ? big : c.entries[c.winner].second;
    // This is checked after a failure too: in "file_then_folder" the large file "a" must be
    // complete although the entry below it failed.
    EXPECT_TRUE(readFile(base::JoinPath({dest, c.readBack})) == wins) << c.readBack << " round " << round;
  }
}

// The names meet in different ways: identical, different in case, or equal once cleaned, as
// "d/./sub/../X.bin" becomes "d/X.bin" and differs from "d/x.bin" only in case. The last pair
// needs "a" both as a file and as a folder, so the second entry fails and the first one stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipSameTarget,
    testing::Values(SameTarget{"same_name", {{"x.bin", ""}, {"x.bin", "the later one"}}, "x.bin", 1, ""},
                    SameTarget{"same_but_case", {{"Big.bin", ""}, {"BIG.BIN", "the later one"}}, "BIG.BIN", 1, ""},
                    SameTarget{"same_after_cleaning", {{"d/x.bin", ""}, {"d/./sub/../X.bin", "later"}}, "d/X.bin", 1,
                               ""},
                    SameTarget{"file_then_folder", {{"a", ""}, {"a/b", "below"}}, "a", 0,
                               "mkdir %s: a file is in the way"}),
    [](const testing::TestParamInfo<SameTarget>& info) { return std::string(info.param.label); });

TEST(SameFileKey, SharedByNamesWindowsTakesForOneFile) {
  // Beyond plain letters, these pairs meet only through Unicode upper-casing or through the
  // conversion to UTF-16, so folding ASCII letters alone would miss them.
  const std::pair<const char*, const char*> same[] = {
      {"Big.bin", "BIG.BIN"}, {"dir/x", "DIR/X"}, {"\xc3\x84.txt", "\xc3\xa4.txt"},  // Ä and ä
      {"\xc4\xb1.txt", "I.txt"},                                                   // dotless i
      {"\xc5\xbf", "S"},                                                           // long s
      {"\xe2\x84\xaa", "k"},                                                       // Kelvin sign
      {"a\xff", "a\xfe"},  // invalid bytes: both U+FFFD on the way to UTF-16
  };
  for (const auto& [a, b] : same) EXPECT_EQ(SameFileKey(a), SameFileKey(b)) << a << " / " << b;
  // Keys must not merge too much either: "ab" and "a/b" differ by the separator alone, and "x" is
  // a prefix of "xx".
  const std::pair<const char*, const char*> apart[] = {{"a.bin", "b.bin"}, {"a/b", "a/c"}, {"ab", "a/b"}, {"x", "xx"}};
  for (const auto& [a, b] : apart) EXPECT_NE(SameFileKey(a), SameFileKey(b)) << a << " / " << b;
}

}  // namespace
}  // namespace zip
