#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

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

// Two cores already saturate MD5 on warm files; a few more threads only
// help hide the cost of opening files where that is a round trip.
constexpr int kMaxHashThreads = 4;
// Per thread: large reads, bounded memory.
constexpr size_t kHashBuffer = 256 * 1024;

struct Member {
  std::string name;  // as the list writes it, for the log
  std::string want;  // hexadecimal, either case
  std::string path;  // under the directory; empty when the name leaves it
  uint64_t size = 0;
};

enum class Outcome { kMatch, kMissing, kMismatch, kUnreadable };

// The member's file under dir, or "" when the name leaves dir.
std::string memberPath(std::string_view dir, std::string_view name) {
  std::string relative = base::ReplaceAll(name, "\\", "/");
  if constexpr (base::kPathSeparator != '/') relative = base::ReplaceAll(relative, "/", std::string(1, base::kPathSeparator));
  // Names are outside input: one that climbs above dir names no file of it.
  const std::string clean = base::CleanPath(relative);
  if (clean == ".." || clean.starts_with(std::string("..") + base::kPathSeparator)) return "";
  return base::JoinPath({dir, relative});
}

Outcome check(const Member& member, std::span<char> buffer) {
  if (member.path.empty()) return Outcome::kMissing;
  auto file = sys::File::Open(member.path);
  if (!file) return Outcome::kMissing;
  sys::Digest md5(sys::DigestKind::kMd5);
  for (;;) {
    auto n = file->Read(buffer);
    if (!n) return Outcome::kUnreadable;
    if (*n == 0) break;
    md5.Update(std::string_view(buffer.data(), *n));
  }
  if (!file->Close()) return Outcome::kUnreadable;
  return base::EqualFoldAscii(base::HexLower(md5.Final()), member.want) ? Outcome::kMatch : Outcome::kMismatch;
}

// Checks members on a few threads that take them from a shared index, the
// largest first so that no thread is left with a big file at the end; the
// first failure stops everyone and is the only one logged.
bool checkAll(std::string_view dir, std::vector<Member>& members) {
  for (auto& m : members) {
    m.path = memberPath(dir, m.name);
    if (!m.path.empty()) m.size = sys::FileSize(m.path).value_or(0);
  }
  std::ranges::stable_sort(members, std::ranges::greater{}, &Member::size);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
    while (!failed.load(std::memory_order_relaxed)) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= members.size()) return;
      const Outcome outcome = check(members[i], std::span<char>(buffer.get(), kHashBuffer));
      if (outcome == Outcome::kMatch) continue;
      bool first = false;
      if (!failed.compare_exchange_strong(first, true)) return;
      if (outcome == Outcome::kMissing) logf("integrity: missing %s", members[i].name);
      if (outcome == Outcome::kMismatch) logf("integrity: hash mismatch for %s", members[i].name);
      return;
    }
  };
  const size_t threads = std::min<size_t>({static_cast<size_t>(std::max(sys::ProcessorCount(), 1)),
                                           static_cast<size_t>(kMaxHashThreads), members.size()});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers, same result
    }
  }
  work();
  for (auto& h : helpers) h.join();
  return !failed.load();
}

}  // namespace

bool verifyIntegrityFrom(std::string_view dir, std::string_view listText) {
  auto list = base::DecodeFirstJson(listText);
  if (!list || !(list->is_object() || list->is_null())) return false;
  std::vector<Member> members;
  for (auto it = list->begin(); list->is_object() && it != list->end(); ++it) {
    if (it->is_null()) {
      members.push_back({it.key(), "", "", 0});
    } else if (it->is_string()) {
      members.push_back({it.key(), it->get<std::string>(), "", 0});
    } else {
      return false;
    }
  }
  if (members.empty()) return false;
  return checkAll(dir, members);
}

bool verifyIntegrity(std::string_view dir, std::string_view listName) {
  auto text = sys::ReadFileAll(base::JoinPath({dir, listName}));
  return text && verifyIntegrityFrom(dir, *text);
}

bool verifyCachedIntegrity(std::string_view dir, std::string_view listPath) {
  auto text = sys::ReadFileAll(listPath);
  return text && verifyIntegrityFrom(dir, *text);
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
