#include "zip/extract.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ends_queue.h"
#include "base/format.h"
#include "base/path.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "zip/internal/extract_hook.h"
#include "zip/name.h"
#include "zip/reader.h"

namespace zip {

void (*internal::extractHook)(std::string_view target) = nullptr;

namespace {

// Per thread: this much output plus the reader's 64 KiB input and zlib's
// window, whatever the entry sizes.
constexpr size_t kOutputBuffer = 256 * 1024;
// Entries are independent, so they inflate on every core; a second thread
// also helps a single core hide the cost of opening files.
constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 8;
// Every other thread takes the smallest groups while the rest take the
// largest: a small file costs little more than making and closing it,
// which under Wine are wineserver round trips, so those threads mostly
// wait, and their waits overlap with inflating the large files instead of
// making up a phase of their own.
constexpr unsigned kSmallFirstEvery = 2;
constexpr size_t kNone = SIZE_MAX;

// An entry abandoned because an earlier one already failed.
const base::Error errOvertaken("overtaken by an earlier failure");

uint64_t addSaturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What each entry becomes, decided before anything is written.
struct Plan {
  std::vector<base::Result<std::string>> targets;  // below the destination, or the refusal
  // Entries that may land on one file form a group, written one after
  // another in directory order: firsts lists each group's first entry,
  // largest group first (by announced bytes; directory order among equals),
  // following[i] the entry after i in its group.
  std::vector<size_t> firsts;
  std::vector<size_t> following;
};

// Union-find over entry indices; the root is the group's smallest index.
class Groups {
 public:
  explicit Groups(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }
  size_t Find(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void Join(size_t a, size_t b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<size_t> parent_;
};

// Two entries conflict when one is a file and the other lands on the same
// path or below it (it needs a folder where the file is): "x.bin" twice,
// "Big.bin" and "BIG.BIN", "a" and "a/b".
Plan makePlan(const std::vector<File>& files) {
  Plan plan;
  const size_t n = files.size();
  plan.targets.reserve(n);
  std::vector<std::string> keys(n);
  std::unordered_map<std::string, size_t> fileAt;  // key -> first file entry there
  for (size_t i = 0; i < n; ++i) {
    plan.targets.push_back(TargetName(files[i].name));
    if (!plan.targets[i] || plan.targets[i]->empty()) continue;
    keys[i] = SameFileKey(*plan.targets[i]);
    if (!files[i].IsDirectory()) fileAt.try_emplace(keys[i], i);
  }
  Groups groups(n);
  if (!fileAt.empty()) {
    for (size_t i = 0; i < n; ++i) {
      // The entry's own path, then each folder above it.
      for (std::string_view path = keys[i]; !path.empty();) {
        if (auto it = fileAt.find(std::string(path)); it != fileAt.end()) groups.Join(i, it->second);
        const size_t cut = path.rfind('/');
        path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
      }
    }
  }
  plan.following.assign(n, kNone);
  std::vector<size_t> last(n, kNone);  // by group root: the member seen latest
  std::vector<uint64_t> bytes(n, 0);   // by group root: what the group announces
  for (size_t i = 0; i < n; ++i) {
    const size_t root = groups.Find(i);
    if (root == i) {
      plan.firsts.push_back(i);
    } else {
      plan.following[last[root]] = i;
    }
    last[root] = i;
    if (!files[i].IsDirectory()) bytes[root] = addSaturating(bytes[root], files[i].uncompressedSize);
  }
  std::ranges::stable_sort(plan.firsts, std::ranges::greater{}, [&](size_t i) { return bytes[i]; });
  return plan;
}

// The sum of the sizes the file entries announce must fit on the
// destination's volume, beside the reserve.
base::Status checkSpace(const std::vector<File>& files, std::string_view dest, const ExtractOptions& options) {
  uint64_t announced = 0;
  uint64_t count = 0;
  for (const File& f : files) {
    if (f.IsDirectory()) continue;
    announced = addSaturating(announced, f.uncompressedSize);
    ++count;
  }
  if (count == 0) return {};
  // The destination may not exist yet: its nearest existing folder is on
  // the same volume.
  std::string existing(dest);
  while (!sys::IsDir(existing)) {
    std::string parent = base::DirName(existing);
    if (parent == existing) break;
    existing = std::move(parent);
  }
  auto free = options.freeSpace(existing);
  if (!free) return base::Fail(free.error());
  const uint64_t perFile = count > UINT64_MAX / kSpacePerFile ? UINT64_MAX : count * kSpacePerFile;
  const uint64_t reserve = addSaturating(kSpaceReserve, perFile);
  if (addSaturating(announced, reserve) > *free) {
    return base::Fail(base::Errorf("zip: the entries announce %d bytes; the destination's volume has %d bytes free, "
                                   "of which %d are kept in reserve",
                                   announced, *free, reserve));
  }
  return {};
}

// One extraction: threads take groups of entries from either end of the
// plan's order, and the error kept is that of the first failing entry in
// directory order (an entry after a failed one is not started, one before
// it still is).
class Extraction {
 public:
  Extraction(const std::vector<File>& files, const Plan& plan, std::string dest)
      : files_(files), plan_(plan), dest_(std::move(dest)), groups_(plan.firsts.size()) {}

  void Work(const ArchiveFile& archive, bool largest) {
    FileReader reader;
    std::vector<unsigned char> buffer(kOutputBuffer);
    for (std::optional<size_t> first; (first = take(largest));) {
      for (size_t i = *first; i != kNone; i = plan_.following[i]) {
        if (overtaken(i)) break;
        if (auto s = extractEntry(archive, reader, buffer, i); !s) {
          if (!base::Is(s.error(), errOvertaken)) fail(i, s.error());
          break;
        }
      }
    }
  }

  base::Status Outcome() {
    std::lock_guard lock(failMu_);
    if (failure_) return base::Fail(*failure_);
    return {};
  }

 private:
  // The first entry of the largest or the smallest group left that does
  // not start after a failed entry, or nullopt when none is left.
  std::optional<size_t> take(bool largest) {
    while (const std::optional<size_t> at = groups_.Take(largest)) {
      if (!overtaken(plan_.firsts[*at])) return plan_.firsts[*at];
    }
    return std::nullopt;
  }

  void fail(size_t index, const base::Error& err) {
    std::lock_guard lock(failMu_);
    if (index < firstFailure_.load(std::memory_order_relaxed)) {
      firstFailure_.store(index, std::memory_order_relaxed);
      failure_ = err;
    }
  }

  bool overtaken(size_t index) const { return firstFailure_.load(std::memory_order_relaxed) < index; }

  base::Status extractEntry(const ArchiveFile& archive, FileReader& reader, std::vector<unsigned char>& buffer,
                            size_t index) {
    const File& entry = files_[index];
    const base::Result<std::string>& relative = plan_.targets[index];
    if (!relative) return base::Fail(relative.error());
    if (relative->empty()) return {};
    const std::string target = base::JoinPath({dest_, *relative});
    if (entry.IsDirectory()) return makeDirs(target);
    if (auto s = makeDirs(base::DirName(target)); !s) return s;
    if (auto s = reader.Open(archive, entry); !s) return s;
    auto out = sys::File::Create(target);
    if (!out) return base::Fail(out.error());
    auto copied = copy(reader, buffer, *out, index, target);
    auto closed = out->Close();
    if (!copied || !closed) {
      (void)sys::RemoveFile(target);
      return copied ? closed : copied;
    }
    return {};
  }

  base::Status copy(FileReader& reader, std::vector<unsigned char>& buffer, sys::File& out, size_t index,
                    std::string_view target) {
    for (;;) {
      if (overtaken(index)) return base::Fail(errOvertaken);
      auto n = reader.Read(buffer.data(), buffer.size());
      if (!n) return base::Fail(n.error());
      if (*n == 0) return {};
      if (auto s = out.Write({reinterpret_cast<const char*>(buffer.data()), *n}); !s) return s;
      if (internal::extractHook) internal::extractHook(target);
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

  const std::vector<File>& files_;
  const Plan& plan_;
  const std::string dest_;
  base::EndsQueue groups_;  // indices into plan_.firsts, largest first

  std::mutex failMu_;
  std::atomic<size_t> firstFailure_{kNone};
  std::optional<base::Error> failure_;

  std::mutex dirsMu_;
  std::unordered_set<std::string> dirs_;
};

}  // namespace

base::Status Extract(std::string_view archive, std::string_view dest, const ExtractOptions& options) {
  auto reader = Reader::Open(archive);
  if (!reader) return base::Fail(reader.error());
  const std::vector<File>& files = reader->Files();
  if (files.empty()) return {};
  if (auto s = checkSpace(files, dest, options); !s) return s;
  const Plan plan = makePlan(files);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers =
      static_cast<unsigned>(std::min<uint64_t>(std::clamp(cores, kMinWorkers, kMaxWorkers), plan.firsts.size()));
  // Each thread reads through its own handle, so no read waits on another's.
  std::vector<ArchiveFile> extra;
  for (unsigned i = 1; i < workers; ++i) {
    auto f = ArchiveFile::Open(archive);
    if (!f) return base::Fail(f.error());
    extra.push_back(std::move(*f));
  }

  Extraction extraction(files, plan, std::string(dest));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < extra.size(); ++t) {
    const bool largest = (t + 1) % kSmallFirstEvery == 0;  // the calling thread is worker 0
    try {
      threads.emplace_back([&extraction, &f = extra[t], largest] { extraction.Work(f, largest); });
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  extraction.Work(reader->Archive(), true);
  for (std::thread& t : threads) t.join();
  return extraction.Outcome();
}

}  // namespace zip
