/*
 * Reads the version service's patch list into entries, in the order of the rows, and picks the
 * version to reach from the last one. Framing lines are skipped by position alone; their content
 * is not looked at.
 */
#include "sqex/patchlist.h"

#include <cassert>

#include "base/format.h"
#include "base/strings.h"

namespace sqex {
namespace {

constexpr size_t kHeaderLines = 5;
constexpr size_t kFooterLines = 2;
constexpr size_t kMinColumns = 6;
constexpr size_t kVersionColumn = 4;  // column 5, counted from 1

bool isBlank(std::string_view line) {
  // White space as ASCII knows it; the rows are ASCII.
  return line.find_first_not_of(base::kAsciiSpace) == std::string_view::npos;
}

}  // namespace

base::Result<std::vector<PatchEntry>> ParsePatchList(std::string_view text) {
  std::vector<std::string_view> lines = base::Split(text, '\n');
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // Also keeps the unsigned subtraction in the loop below from wrapping. Exactly seven lines pass
  // and give an empty list.
  if (lines.size() < kHeaderLines + kFooterLines) {
    return base::Fail(base::Errorf("patch list too short (%d lines)", lines.size()));
  }
  std::vector<PatchEntry> entries;
  for (size_t i = kHeaderLines; i < lines.size() - kFooterLines; ++i) {
    if (isBlank(lines[i])) continue;
    const std::vector<std::string_view> columns = base::Split(lines[i], '\t');
    // One bad row fails the whole list, so a caller never gets a list with a gap.
    if (columns.size() < kMinColumns) return base::Fail(base::Errorf("malformed patch list row: %q", lines[i]));
    entries.push_back({std::string(columns[kVersionColumn]), std::string(columns.back())});
  }
  return entries;
}

std::string TargetVersion(const std::vector<PatchEntry>& patches) {
  // Stops builds with assertions on; the others get an empty string instead of reading past an
  // empty vector.
  assert(!patches.empty());
  return patches.empty() ? std::string() : patches.back().VersionID;
}

}  // namespace sqex
