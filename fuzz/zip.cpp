// Whole archives through the zip reader and Extract, each into a fresh
// folder: nothing may land outside it, and no more bytes than the entries
// announce may land inside it.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/path.h"
#include "fuzz/fuzz.h"
#include "sys/file.h"
#include "tests/support/zip_writer.h"
#include "zip/extract.h"
#include "zip/reader.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Archives past this are left alone: small ones reach every structure.
constexpr size_t kMaxArchive = 8192;

const std::string& tempRoot() {
  static const std::string root = ProcessTempDir("zip");
  return root;
}

// The sum of the announced sizes of the file entries, or 0 for an archive
// whose central directory the reader refuses.
uint64_t announcedBytes(const std::string& path) {
  auto archive = zip::ArchiveFile::Open(path);
  if (!archive) return 0;
  auto files = zip::ReadDirectory(*archive);
  if (!files) return 0;
  uint64_t sum = 0;
  for (const zip::File& f : *files) {
    if (f.IsDirectory()) continue;
    sum = f.uncompressedSize > UINT64_MAX - sum ? UINT64_MAX : sum + f.uncompressedSize;
  }
  return sum;
}

}  // namespace

std::vector<std::string> Seeds() {
  using testsupport::ZipEntryOptions;
  using testsupport::ZipMethod;
  using testsupport::ZipWriter;
  std::vector<std::string> seeds;
  {
    ZipWriter zip;
    zip.Add("stored.txt", "stored bytes", {.method = ZipMethod::Stored});
    zip.Add("dir/deflated.txt", std::string(300, 'x') + "tail");
    zip.AddDirectory("dir/empty/");
    seeds.push_back(zip.Bytes());
  }
  {
    ZipWriter zip;
    zip.Add("described.bin", "with a data descriptor", {.dataDescriptor = true});
    zip.Add("stored-described", "plain", {.method = ZipMethod::Stored, .dataDescriptor = true});
    seeds.push_back(zip.Bytes());
  }
  {
    ZipWriter zip;
    zip.Add("big/one.txt", "zip64 sizes", {.zip64 = true});
    zip.archiveOptions().zip64End = true;
    zip.archiveOptions().comment = "an archive comment";
    seeds.push_back(zip.Bytes());
  }
  {
    ZipWriter zip;
    zip.Add("../../evil.dll", "up");
    zip.Add("..\\..\\evil2.dll", "up", {.method = ZipMethod::Stored});
    zip.Add("/../abs.dll", "root");
    zip.AddDirectory("/");
    zip.Add("a\\b\\c.txt", "nested");
    zip.Add("a/b", "file over a folder");
    seeds.push_back(zip.Bytes());
  }
  {
    ZipWriter zip;
    zip.Add("liar.txt", "announces fewer bytes", {.method = ZipMethod::Stored, .uncompressedSize = 3});
    zip.Add("crc.txt", "wrong checksum", {.crc = 1});
    seeds.push_back(zip.Bytes());
  }
  return seeds;
}

void One(std::string_view data) {
  if (data.size() > kMaxArchive) return;
  const fs::path root(tempRoot());
  const std::string archive = (root / "in.zip").string();
  Check(sys::WriteFileAll(archive, data).has_value(), "writing the archive");
  const fs::path dest = root / "run" / "dest";

  (void)zip::Extract(archive, dest.string());

  const uint64_t announced = announcedBytes(archive);
  uint64_t found = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const fs::path& p = item.path();
    const bool known = p == root / "in.zip" || p == root / "run" || p == dest;
    const auto [end, rest] = std::mismatch(dest.begin(), dest.end(), p.begin(), p.end());
    Check(known || end == dest.end(), "a file created outside the destination");
    Check(!item.is_symlink(), "a link created");
    if (end == dest.end() && item.is_regular_file()) found += item.file_size();
  }
  Check(found <= announced, "more bytes written than the entries announce");
  fs::remove_all(root / "run");
}

}  // namespace fuzz
