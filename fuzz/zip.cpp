// Whole archives through the zip reader and Extract, each into a fresh
// folder: extraction ends, nothing lands outside the folder, and no more
// bytes than the entries announce land inside it.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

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
// An archive this small unpacks to at most a few MiB, in well under a
// second even under the sanitizers; one that takes this long is spinning.
// Below scripts/fuzz.sh's -timeout, so that the finding names the property.
constexpr auto kExtractionLimit = std::chrono::seconds(5);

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

// Runs Extract and aborts when it has not returned within the limit.
void extractEnding(const std::string& archive, const std::string& dest) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    Check(cv.wait_for(lock, kExtractionLimit, [&] { return done; }), "extraction does not end");
  });
  (void)zip::Extract(archive, dest);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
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
  {
    // The same file twice, in two letter cases, and a file that is a folder too.
    ZipWriter zip;
    zip.Add("x.bin", "first").Add("X.BIN", "second").Add("a", "file").Add("a/b", "below");
    zip.Add("huge.bin", "tiny", {.zip64 = true, .uncompressedSize = UINT64_MAX});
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

  extractEnding(archive, dest.string());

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
