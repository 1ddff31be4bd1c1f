// Folders replaced whole: a removal moves a folder aside in one step before
// it deletes it, and what a removal left aside is swept later.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/log.h"
#include "dalamud/provision.h"
#include "sys/dirs.h"
#include "sys/process.h"

namespace dalamud {
namespace {

// A folder on its way out is renamed "<name>.old-<pid>-<stamp>": the number
// of the process removing it tells a later run whether that removal may
// still be going on.
constexpr std::string_view kAsideMark = ".old-";
// Tries the names that clashes among time stamps could plausibly need.
constexpr int kAsideAttempts = 16;

struct Aside {
  std::string_view stem;     // the name the folder had
  std::optional<int> owner;  // nullopt in names earlier versions wrote ("<name>.old-<stamp>")
};

// The parts of an aside's name, or nullopt for any other name.
std::optional<Aside> parseAside(std::string_view name) {
  const size_t mark = name.rfind(kAsideMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view tail = name.substr(mark + kAsideMark.size());
  const size_t dash = tail.find('-');
  const std::string_view stamp = dash == std::string_view::npos ? tail : tail.substr(dash + 1);
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (stamp.empty() || !std::ranges::all_of(stamp, hex)) return std::nullopt;
  Aside aside{.stem = name.substr(0, mark), .owner = std::nullopt};
  if (dash != std::string_view::npos) {
    const std::string_view pid = tail.substr(0, dash);
    auto number = base::ParseDecimal(pid);
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; }) || !number ||
        *number <= 0 || *number > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    aside.owner = static_cast<int>(*number);
  }
  return aside;
}

// Moves dir aside under a new name of this process's: in one step, which
// fails while a program still uses a file in it, and then nothing moved.
base::Result<std::string> moveAside(std::string_view dir, std::string_view stem) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const int self = sys::CurrentProcessId();
  for (int attempt = 0;; ++attempt) {
    const std::string aside = base::Sprintf("%s%s%d-%x", stem, kAsideMark, self, stamp + attempt);
    if (sys::StatPath(aside) && attempt + 1 < kAsideAttempts) continue;
    if (auto st = sys::MoveDir(dir, aside); !st) return base::Fail(st.error());
    return aside;
  }
}

// Removes a folder that a removal moved aside and did not finish with (the
// process ended in between, or a file could not go), unless the process
// that moved it still runs. It is claimed by a move of its own first, so
// that one still in use stays whole and no two runs remove it at once.
void sweepAside(std::string_view parent, std::string_view name, const Aside& aside) {
  if (aside.owner && *aside.owner != sys::CurrentProcessId() && sys::ProcessRunning(*aside.owner)) return;
  const std::string path = base::JoinPath({parent, name});
  auto claimed = moveAside(path, base::JoinPath({parent, aside.stem}));
  if (!claimed) {
    if (base::Is(claimed.error(), sys::ErrInUse)) logf("keeping %s: %v", path, claimed.error());
    return;
  }
  if (auto st = sys::RemoveAll(*claimed); !st) {
    logf("could not remove %s: %v", *claimed, st.error());
    return;
  }
  logf("removed leftover %s", path);
}

}  // namespace

void (*asideHook)(std::string_view dir) = nullptr;

void sweepAsides(std::string_view baseDir) {
  for (const std::string& parent : {std::string(baseDir), base::JoinPath({baseDir, "hooks"}), base::JoinPath({baseDir, "assets"})}) {
    auto entries = sys::ListDir(parent);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!entry.dir) continue;
      if (auto aside = parseAside(entry.name)) sweepAside(parent, entry.name, *aside);
    }
  }
}

base::Status removeDir(std::string_view dir) {
  if (!sys::IsDir(dir)) return sys::RemoveAll(dir);
  auto aside = moveAside(dir, dir);
  if (!aside) {
    if (!base::Is(aside.error(), sys::ErrInUse)) return base::Fail(aside.error());
    return base::Fail(base::Errorf("cannot update %s while a program uses it (is the game still running?): %w", dir,
                                   aside.error()));
  }
  if (asideHook) asideHook(dir);
  // Nothing uses it any more: a failure here leaves a folder that no
  // launch looks at, and the next provisioning sweeps it.
  if (auto st = sys::RemoveAll(*aside); !st) logf("could not remove %s: %v", *aside, st.error());
  return {};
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
    if (auto aside = parseAside(entry.name)) {
      sweepAside(parent, entry.name, *aside);
      continue;
    }
    logf("cleaning old %s", path);
    // A release a running game still uses stays whole.
    if (auto st = removeDir(path); !st) logf("keeping %s: %v", path, st.error());
  }
}

}  // namespace dalamud
