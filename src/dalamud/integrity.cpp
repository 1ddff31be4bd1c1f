#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/ends_queue.h"
#include "base/format.h"
#include "base/json_read.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/digest.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/file.h"

namespace dalamud {
namespace {

// Two cores already saturate MD5 on warm files; more threads than
// processors would only take turns.
constexpr int kMaxHashThreads = 4;
// Threads that take the smallest files while the others hash the largest:
// a small file costs little more than its open and close, which under Wine
// are wineserver round trips, so these threads mostly wait, and their waits
// overlap with hashing instead of making up the end of the check.
constexpr int kSmallFileThreads = 2;
// Per thread: large reads, bounded memory.
constexpr size_t kHashBuffer = 256 * 1024;

// Another program (a virus scanner, an indexer) may hold a file without
// sharing it for a moment: the open is tried again for up to about a second
// before the check gives up on that file.
constexpr int kBusyAttempts = 20;
constexpr auto kBusyPause = std::chrono::milliseconds(50);

struct Member {
  std::string name;  // as the list writes it, for the log
  std::string want;  // hexadecimal, either case
  std::string path;  // under the directory; empty when the name leaves it
  uint64_t size = 0;
};

enum class Outcome { kMatch, kMissing, kMismatch, kFailed };

// The member's file under dir, or "" when the name leaves dir.
std::string memberPath(std::string_view dir, std::string_view name) {
  std::string relative = base::ReplaceAll(name, "\\", "/");
  if constexpr (base::kPathSeparator != '/') relative = base::ReplaceAll(relative, "/", std::string(1, base::kPathSeparator));
  // Names are outside input: one that climbs above dir names no file of it,
  // however it starts ("/../x" climbs too once it is joined under dir).
  const std::string root = base::CleanPath(dir);
  std::string path = base::JoinPath({root, relative});
  const bool under = path.size() > root.size() && path.starts_with(root) &&
                     (root.back() == base::kPathSeparator || path[root.size()] == base::kPathSeparator);
  if (!under) return "";
  return path;
}

base::Result<sys::File> openMember(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    auto file = sys::File::Open(path);
    if (file || !base::Is(file.error(), sys::ErrInUse) || attempt == kBusyAttempts) return file;
    if (busyHook) busyHook(path);
    std::this_thread::sleep_for(kBusyPause);
  }
}

// The outcome for one member; failure is set for kFailed.
Outcome check(const Member& member, std::span<char> buffer, std::optional<base::Error>& failure) {
  if (member.path.empty()) return Outcome::kMissing;
  auto file = openMember(member.path);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotExist)) return Outcome::kMissing;
    failure = file.error();
    return Outcome::kFailed;
  }
  sys::Digest md5(sys::DigestKind::kMd5);
  for (;;) {
    auto n = file->Read(buffer);
    if (!n) {
      failure = n.error();
      return Outcome::kFailed;
    }
    if (*n == 0) break;
    md5.Update(std::string_view(buffer.data(), *n));
  }
  if (auto closed = file->Close(); !closed) {
    failure = closed.error();
    return Outcome::kFailed;
  }
  return base::EqualFoldAscii(base::HexLower(md5.Final()), member.want) ? Outcome::kMatch : Outcome::kMismatch;
}

// Checks members on a few threads, some taking the largest files first (so
// that no thread is left with a big file at the end) and some the smallest;
// the first fault stops everyone and is the only one logged or returned.
base::Result<bool> checkAll(std::string_view dir, std::vector<Member>& members) {
  for (auto& m : members) {
    m.path = memberPath(dir, m.name);
    if (!m.path.empty()) m.size = sys::FileSize(m.path).value_or(0);
  }
  std::ranges::stable_sort(members, std::ranges::greater{}, &Member::size);
  base::EndsQueue queue(members.size());  // largest first at the front
  std::atomic<bool> failed{false};
  std::optional<base::Error> fault;  // written only by the thread that set failed
  auto work = [&](bool largest) {
    std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
    while (!failed.load(std::memory_order_relaxed)) {
      const std::optional<size_t> i = queue.Take(largest);
      if (!i) return;
      std::optional<base::Error> failure;
      const Outcome outcome = check(members[*i], std::span<char>(buffer.get(), kHashBuffer), failure);
      if (outcome == Outcome::kMatch) continue;
      bool first = false;
      if (!failed.compare_exchange_strong(first, true)) return;
      if (outcome == Outcome::kMissing) logf("integrity: missing %s", members[*i].name);
      if (outcome == Outcome::kMismatch) logf("integrity: hash mismatch for %s", members[*i].name);
      if (outcome == Outcome::kFailed) fault = base::Errorf("integrity: %w", *failure);
      return;
    }
  };
  const size_t hashers = std::min<size_t>({static_cast<size_t>(std::max(sys::ProcessorCount(), 1)),
                                           static_cast<size_t>(kMaxHashThreads), members.size()});
  const size_t threads = std::min<size_t>(hashers + kSmallFileThreads, members.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, t < hashers);
    } catch (const std::system_error&) {
      break;  // fewer helpers, same result
    }
  }
  work(true);
  for (auto& h : helpers) h.join();
  if (fault) return base::Fail(*fault);
  return !failed.load();
}

// The members of a hash list, or nullopt when the text is not one.
std::optional<std::vector<Member>> parseList(std::string_view listText) {
  auto list = base::DecodeFirstJson(listText);
  if (!list || !(list->is_object() || list->is_null())) return std::nullopt;
  std::vector<Member> members;
  for (auto it = list->begin(); list->is_object() && it != list->end(); ++it) {
    if (it->is_null()) {
      members.push_back({it.key(), "", "", 0});
    } else if (it->is_string()) {
      members.push_back({it.key(), it->get<std::string>(), "", 0});
    } else {
      return std::nullopt;
    }
  }
  if (members.empty()) return std::nullopt;
  return members;
}

// The verdict of a check that cannot report an error: a file that could not
// be read fails it, and its cause is logged.
bool verdict(const base::Result<bool>& checked) {
  if (!checked.has_value()) {
    logf("%v", checked.error());
    return false;
  }
  return *checked;
}

}  // namespace

void (*busyHook)(std::string_view path) = nullptr;

base::Result<bool> checkIntegrityFrom(std::string_view dir, std::string_view listText) {
  auto members = parseList(listText);
  if (!members) return false;
  return checkAll(dir, *members);
}

base::Result<bool> checkIntegrity(std::string_view dir, std::string_view listName) {
  auto text = sys::ReadFileAll(base::JoinPath({dir, listName}));
  if (!text) return false;
  return checkIntegrityFrom(dir, *text);
}

base::Result<bool> checkCachedIntegrity(std::string_view dir, std::string_view listPath) {
  auto text = sys::ReadFileAll(listPath);
  if (!text) return false;
  return checkIntegrityFrom(dir, *text);
}

bool verifyIntegrityFrom(std::string_view dir, std::string_view listText) {
  return verdict(checkIntegrityFrom(dir, listText));
}

bool verifyIntegrity(std::string_view dir, std::string_view listName) {
  return verdict(checkIntegrity(dir, listName));
}

bool verifyCachedIntegrity(std::string_view dir, std::string_view listPath) {
  return verdict(checkCachedIntegrity(dir, listPath));
}

bool dirExists(std::string_view path) { return sys::IsDir(path); }

void cleanSiblings(std::string_view parent, std::string_view keep) {
  const std::string kept = base::CleanPath(keep);
  auto entries = sys::ListDir(parent);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.dir) continue;
    const std::string path = base::JoinPath({parent, entry.name});
    // The kept folder is the one Windows opens under that name, whatever
    // the letter case on disk.
    if (base::SameFileName(path, kept)) continue;
    logf("cleaning old %s", path);
    // A release a running game still uses stays whole.
    if (auto st = removeDir(path); !st) logf("keeping %s: %v", path, st.error());
  }
}

}  // namespace dalamud
