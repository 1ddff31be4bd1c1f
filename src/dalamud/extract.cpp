#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/path.h"
#include "dalamud/zip.h"
#include "dalamud/zip_reader.h"
#include "sys/dirs.h"
#include "sys/file.h"

namespace dalamud {

void (*extractHook)(std::string_view target) = nullptr;

namespace {

// Per thread: this much output plus the reader's 64 KiB input and zlib's
// window, whatever the entry sizes.
constexpr size_t kOutputBuffer = 256 * 1024;
// Entries are independent, so they inflate on every core; a second thread
// also helps a single core hide the cost of opening files.
constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 8;
constexpr uint64_t kNoFailure = UINT64_MAX;

// An entry abandoned because an earlier one already failed.
const base::Error errOvertaken("overtaken by an earlier failure");

// One extraction: threads take entries in central-directory order and the
// error kept is that of the first failing entry in that order.
class Extraction {
 public:
  Extraction(const zip::Archive& directoryFile, const zip::Directory& dir, std::string dest)
      : cursor_(directoryFile, dir), dest_(std::move(dest)) {}

  void Work(const zip::Archive& file) {
    zip::EntryReader reader;
    std::vector<unsigned char> buffer(kOutputBuffer);
    for (;;) {
      auto entry = take();
      if (!entry) {
        fail(entry.error().index, entry.error().err);
        return;
      }
      if (!*entry) return;
      if (auto s = extractEntry(file, reader, buffer, **entry); !s && !base::Is(s.error(), errOvertaken)) {
        fail((*entry)->index, s.error());
      }
    }
  }

  base::Status Outcome() {
    std::lock_guard lock(failMu_);
    if (failure_) return base::Fail(*failure_);
    return {};
  }

 private:
  struct CursorError {
    uint64_t index;
    base::Error err;
  };

  // The next entry in directory order, or nullopt when none is left to do.
  std::expected<std::optional<zip::Entry>, CursorError> take() {
    std::lock_guard lock(cursorMu_);
    // Every entry still unhanded comes after a failed one.
    if (done_ || firstFailure_.load(std::memory_order_relaxed) != kNoFailure) return std::nullopt;
    auto next = cursor_.Next();
    if (!next || !*next) done_ = true;
    if (!next) return std::unexpected(CursorError{takenCount_, next.error()});
    ++takenCount_;
    return std::move(*next);
  }

  void fail(uint64_t index, const base::Error& err) {
    std::lock_guard lock(failMu_);
    if (index < firstFailure_.load(std::memory_order_relaxed)) {
      firstFailure_.store(index, std::memory_order_relaxed);
      failure_ = err;
    }
  }

  bool overtaken(uint64_t index) const { return firstFailure_.load(std::memory_order_relaxed) < index; }

  base::Status extractEntry(const zip::Archive& file, zip::EntryReader& reader, std::vector<unsigned char>& buffer,
                            const zip::Entry& entry) {
    auto relative = zip::TargetName(entry.name);
    if (!relative) return base::Fail(relative.error());
    if (relative->empty()) return {};
    const std::string target = base::JoinPath({dest_, *relative});
    if (entry.IsDirectory()) return makeDirs(target);
    if (auto s = makeDirs(base::DirName(target)); !s) return s;
    if (auto s = reader.Open(file, entry); !s) return s;
    auto out = sys::File::Create(target);
    if (!out) return base::Fail(out.error());
    auto copied = copy(reader, buffer, *out, entry.index, target);
    auto closed = out->Close();
    if (!copied || !closed) {
      (void)sys::RemoveFile(target);
      return copied ? closed : copied;
    }
    return {};
  }

  base::Status copy(zip::EntryReader& reader, std::vector<unsigned char>& buffer, sys::File& out,
                    uint64_t index, std::string_view target) {
    for (;;) {
      if (overtaken(index)) return base::Fail(errOvertaken);
      auto n = reader.Read(buffer.data(), buffer.size());
      if (!n) return base::Fail(n.error());
      if (*n == 0) return {};
      if (auto s = out.Write({reinterpret_cast<const char*>(buffer.data()), *n}); !s) return s;
      if (extractHook) extractHook(target);
    }
  }

  // Folders made by this extraction are remembered: most entries share
  // their parent with the one before, and each check costs a system call
  // (a server round trip under Wine).
  base::Status makeDirs(const std::string& folder) {
    {
      std::lock_guard lock(dirsMu_);
      if (dirs_.contains(folder)) return {};
    }
    if (auto s = sys::MakeDirAll(folder, sys::kSharedDirMode); !s) return s;
    std::lock_guard lock(dirsMu_);
    dirs_.insert(folder);
    return {};
  }

  std::mutex cursorMu_;
  zip::DirectoryCursor cursor_;
  bool done_ = false;
  uint64_t takenCount_ = 0;

  std::mutex failMu_;
  std::atomic<uint64_t> firstFailure_{kNoFailure};
  std::optional<base::Error> failure_;

  std::mutex dirsMu_;
  std::unordered_set<std::string> dirs_;

  const std::string dest_;
};

}  // namespace

base::Status extractZip(std::string_view archive, std::string_view dest) {
  auto first = zip::Archive::Open(archive);
  if (!first) return base::Fail(first.error());
  auto dir = zip::ReadDirectory(*first);
  if (!dir) return base::Fail(dir.error());
  if (dir->count == 0) return {};

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = static_cast<unsigned>(
      std::min<uint64_t>(std::clamp(cores, kMinWorkers, kMaxWorkers), dir->count));
  // Each thread reads through its own handle, so no read waits on another's.
  std::vector<zip::Archive> files;
  files.push_back(std::move(*first));
  for (unsigned i = 1; i < workers; ++i) {
    auto f = zip::Archive::Open(archive);
    if (!f) return base::Fail(f.error());
    files.push_back(std::move(*f));
  }

  Extraction extraction(files[0], *dir, std::string(dest));
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&extraction, &files, i] { extraction.Work(files[i]); });
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  extraction.Work(files[0]);
  for (std::thread& t : threads) t.join();
  return extraction.Outcome();
}

}  // namespace dalamud
