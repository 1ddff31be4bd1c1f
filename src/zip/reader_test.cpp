/*
 * Builds small zip archives in memory with ZipWriter, some sound and some made to contradict
 * themselves, and runs them through Extract, comparing the tree left on disk or the exact error
 * text. Failure rows drive the cases where an entry goes wrong while it is read. BadArchive rows
 * drive two suites in which the archive is refused as a whole, and they hold closures, so a case
 * builds its bytes when it runs. The last test bypasses Extract and drives ArchiveFile,
 * ReadDirectory and FileReader itself, to reach a state that the directory check would refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "tests/support/zip_writer.h"
#include "zip/extract.h"
#include "zip/reader.h"
#include "zip/testing/archives.h"

namespace zip {
namespace {

using testsupport::TempDir;
using testsupport::ZipEntryOptions;
using testsupport::ZipMaker;
using testsupport::ZipMethod;
using testsupport::ZipWriter;
using ziptest::listTree;
using ziptest::readFile;
using ziptest::noise;
using ziptest::lying;
using ziptest::Failure;
using ziptest::ExpectFailure;

// The maker decides how external attributes mark a directory.
TEST(ExtractZip, DirectoryEntriesByNameOrAttributes) {
  // A Unix mode sits in the upper 16 bits of the external attributes, the DOS attributes in the
  // low byte. 040755 is 0x41ED, so unixDir is 0x41ED0000 and its DOS directory bit, 0x10, is
  // clear. That is why the "fatunixmode" row, which carries unixDir under a FAT maker, must come
  // out as a file.
  constexpr uint32_t unixDir = 040755u << 16;
  constexpr uint32_t unixFile = 0100644u << 16;
  struct Row {
    const char* name;
    ZipMaker maker;
    uint32_t attributes;
    // Both the way the entry is added and the result expected on disk. "slash/" is a directory
    // although its mode says regular file, since the trailing slash is enough; "unixdosbit" is a
    // file although 0x10 is set, since that bit does not count for a Unix maker.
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
    if (!r.directory) {
      EXPECT_EQ(readFile(base::PathText(p)), "file") << r.name;
    }
  }
}

// Stored and deflated entries, data descriptors, ZIP64 fields and end
// records, an archive comment, and entries larger than any buffer.
TEST(ExtractZip, ReadsEveryLayout) {
  const std::string big = noise(700 * 1024, 7);
  // Zeros are close to the best case for deflate, which tops out near 1032 to 1, so this 1 MiB
  // shrinks to about 1 KiB. The row therefore also shows that the limit on announced sizes lets
  // honest, highly compressed data through.
  const std::string zeros(1024 * 1024, '\0');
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
  // The same rows run with and without a ZIP64 end record, each time in a fresh directory, so
  // files from the first pass cannot satisfy the second.
  for (bool zip64End : {false, true}) {
    TempDir tmp;
    ZipWriter zip;
    zip.archiveOptions().zip64End = zip64End;
    // The comment holds the end record's own signature, and it lies after the real record. A
    // search backwards from the end of the file meets this false match first and has to pass over
    // it.
    zip.archiveOptions().comment = "comment with PK\x05\x06 inside";
    for (const Row& r : rows) zip.Add(r.name, r.data, r.options);
    zip.WriteTo(tmp.Join("a.zip"));
    auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    for (const Row& r : rows) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the row's name and not up to 1 MiB
      // of data.
      EXPECT_TRUE(readFile(tmp.Join(std::string("dest/") + r.name)) == r.data) << r.name << " zip64End=" << zip64End;
    }
  }
}

class ZipFailures : public testing::TestWithParam<Failure> {};

TEST_P(ZipFailures, GiveTheFirstErrorAndRemoveOnlyTheFailedFile) {
  ExpectFailure(GetParam());
}

// Each row gives a label, the entries to add, the exact error and the tree that must remain. In
// "damaged_crc" that tree is "d/" and "ok.txt": the entry before the bad one stays, and so does
// the directory made for the bad one.
std::vector<Failure> failures() {
  // A lie about size must be small enough to pass the directory check, or the archive is refused
  // before the reader sees it: "bomb" announces 1000 bytes for 8 MiB of zeros, fewer than its data
  // could hold. In "damaged_deflate" the low three bits of 0xff mark a final block of type 3,
  // which deflate reserves, hence "invalid block type".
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
         // Method 8 is deflate, and the bytes given are a stream cut to its first 5000. Those
         // could still expand to about 5 million bytes, so the announced 100000 passes the
         // directory check and the failure comes from the reader running out of input.
         ZipEntryOptions o{.rawMethod = 8};
         o.uncompressedSize = 100000;
         z.Add("t.bin", testsupport::Deflate(noise(100000, 3)).substr(0, 5000), o);
       },
       "zip: entry \"t.bin\" has truncated deflate data", {}},
  };
  return rows;
}

// The labels become test names, so they must be unique within the suite and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ZipFailures, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.label); });

// An archive that must be refused whole, and the error it gives.
struct BadArchive {
  const char* label;
  std::function<std::string()> bytes;
  // The whole text, compared for equality, so a change of wording in the reader has to be made
  // here too.
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadArchive. Without it, a failing case would print the struct as raw bytes.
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
  // Stricter than the empty listing HostileArchives asks for: the destination itself must not
  // exist, so these checks have to come before Extract creates it.
  EXPECT_FALSE(base::PathExists(tmp.Join("dest")));
}

// Two sound entries, with the end record open to change: lie edits the archive options before
// Bytes lays the archive out. The default is an empty function, which would throw if called, hence
// the test before the call.
std::string twoEntries(const std::function<void(testsupport::ZipArchiveOptions&)>& lie = {}) {
  ZipWriter zip;
  zip.Add("a.txt", "first entry").Add("b.txt", "second entry");
  if (lie) lie(zip.archiveOptions());
  return zip.Bytes();
}

// "truncated_by_one" leaves 21 bytes where the end record needs 22. The wrong offsets and sizes of
// 1 << 20 lie far past these small archives, and 1ull << 40 needs the ZIP64 record because the
// plain one has 32-bit fields. The two count rows err in both directions, 3 and 1 against 2 real
// entries.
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
                 // A sound entry comes first, so the error must name the second one, whose 3 bytes
                 // are announced as 1 GiB.
                 ZipWriter zip;
                 zip.Add("ok.txt", "fine").Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 1 << 30});
                 return zip.Bytes();
               },
               "zip: entry \"a.txt\" lies outside the file"},
        BadArchive{"entry_offset_outside",
               [] {
                 ZipWriter zip;
                 zip.Add("a.txt", "abc", {.zip64 = true});
                 std::string b = zip.Bytes();
                 // The ZIP64 field's offset is the directory's last 8 bytes before the end record.
                 const size_t at = b.size() - 22 - 8;
                 // Little-endian for 2^32, an offset that needs the 64-bit field. The explicit
                 // length 8 matters: without it the string would end at its first zero byte, and
                 // replace would delete 8 bytes instead of overwriting them.
                 b.replace(at, 8, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8));
                 return b;
               },
               "zip: entry \"a.txt\" lies outside the file"}),
    [](const testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.label); });

TEST(ExtractZip, MissingArchiveIsNotExist) {
  TempDir tmp;
  auto s = Extract(tmp.Join("missing.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::Is(s.error(), base::ErrNotExist)) << s.error().Text();
  // Only the prefix is fixed; what follows it is left open.
  EXPECT_TRUE(s.error().Text().starts_with("open " + tmp.Join("missing.zip") + ": ")) << s.error().Text();
}

TEST(ExtractZip, DamagedLocalHeaderFailsThatEntry) {
  TempDir tmp;
  ZipWriter zip;
  zip.Add("a.txt", "abc");
  std::string b = zip.Bytes();
  // The first local header starts at offset 0, so this breaks the "PK" of its signature while the
  // central directory stays whole.
  b[0] = 'X';
  tmp.WriteFile("a.zip", b);
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "zip: entry \"a.txt\" has a damaged local header");
  EXPECT_TRUE(base::Is(s.error(), ErrFormat));
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{});
}

// Little-endian bytes written over an archive at a fixed offset.
std::string patched(std::string bytes, size_t at, uint64_t value, size_t width) {
  // Writes the lowest byte first: value 1000 with width 4 becomes E8 03 00 00. The width can be at
  // most 8, since a larger shift is undefined for a 64-bit value, and at + width must stay within
  // the archive because the indexing is unchecked.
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
  EXPECT_EQ(listTree(tmp.Join("dest")), std::vector<std::string>{});
}

// Offsets in an archive whose first entry is "a.txt" with no extra field:
// the local header's method, sizes and name.
constexpr size_t kLocalMethod = 8;
// These offsets count from the start of the file, which works only because the first local header
// begins there; they do not fit a later entry.
constexpr size_t kLocalCompressedSize = 18;
constexpr size_t kLocalSize = 22;
// The name follows the header's 30 fixed bytes.
constexpr size_t kLocalName = 30;

// The name must stay five bytes long: "local_zip64_size" finds its target at 30 + 5 + 4 = 39, past
// the name and the extra field's tag and length. The data is 21 bytes, so the patched sizes 1000
// and 3 both differ from the truth.
std::string oneEntry(const ZipEntryOptions& o = {}) {
  ZipWriter zip;
  zip.Add("a.txt", "the entry's own bytes", o);
  return zip.Bytes();
}

std::vector<BadArchive> hostile() {
  // Deflated here only for its length, which the expected texts quote, so they hold whatever size
  // zlib gives this stream.
  const std::string tiny = testsupport::Deflate("tiny");
  return {
      {"size_2_64_minus_1",
       [] {
         ZipWriter zip;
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
         // Stored data cannot expand, so its limit is the compressed size itself: 10 announced
         // against 3.
         ZipWriter zip;
         zip.Add("s.bin", "abc", {.method = ZipMethod::Stored, .uncompressedSize = 10});
         return zip.Bytes();
       },
       "zip: entry \"s.bin\" announces 10 bytes, more than its 3 compressed bytes can hold"},
      {"ten_entries_one_stream",
       [] {
         // Ten directory entries share one local record. Extracted one by one, they would write 10
         // MiB from about 1 KiB of deflate data.
         ZipWriter zip;
         zip.Add("a.bin", std::string(1 << 20, '\0'));
         for (int i = 0; i < 9; ++i) zip.AddAlias(0);
         return zip.Bytes();
       },
       "zip: entries \"a.bin\" and \"a.bin\" overlap"},
      {"data_runs_into_the_next_entry",
       [] {
         // The data starts at 30 + 5 = 35 and really ends at 38, where the record of "b.txt"
         // starts. The announced 40 bytes would end at 75, past that start yet inside the file, so
         // the error is an overlap and not "lies outside the file".
         ZipWriter zip;
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 40});
         zip.Add("b.txt", "def");
         return zip.Bytes();
       },
       "zip: entries \"a.txt\" and \"b.txt\" overlap"},
      {"data_runs_into_the_directory",
       [] {
         // Ten bytes announced for three reach 7 bytes into the central directory, still inside
         // the file.
         ZipWriter zip;
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored, .compressedSize = 10});
         return zip.Bytes();
       },
       "zip: entry \"a.txt\" overlaps the central directory"},
      {"local_extra_runs_into_the_next_entry",
       [] {
         // Only the local header changes, so the central directory alone shows no overlap. An
         // extra field of 20 bytes moves the data from 35 to 55 and its end to 58, while the next
         // record starts at 38.
         ZipWriter zip;
         zip.Add("a.txt", "abc", {.method = ZipMethod::Stored}).Add("b.txt", "def");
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
  // A copy, so the size can be changed after ReadDirectory has accepted the entry. FileReader has
  // pointer members for the archive and the entry, so both are declared before the reader and
  // outlive it.
  File huge = files->at(0);
  // One more than this wraps to 0 in 64 bits, and a budget of 0 would let none of the 4 real bytes
  // out.
  huge.uncompressedSize = UINT64_MAX;
  FileReader reader;
  ASSERT_TRUE(reader.Open(*archive, huge));
  std::string got;
  base::Result<size_t> n;
  char buf[64];
  // Stops at an error, at 0 or after 100 rounds, so a reader that makes no end fails the checks
  // below instead of hanging the test. The result is tested before *n is read, and n is declared
  // outside the loop so that the last result can be examined.
  for (int round = 0; round < 100 && (n = reader.Read(buf, sizeof buf)) && *n > 0; ++round) got.append(buf, *n);
  // The real bytes are delivered first; the shortfall is reported by a later Read, once the stream
  // has ended.
  EXPECT_EQ(got, "tiny");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "zip: entry \"huge.bin\" ends after 4 of its announced 18446744073709551615 bytes");
  EXPECT_TRUE(base::Is(n.error(), ErrFormat));
}

}  // namespace
}  // namespace zip
