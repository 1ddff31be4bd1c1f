// The version service's pending patch list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sqex {

struct PatchEntry {
  std::string VersionID;  // column 5 of the row
  std::string URL;        // the last column
};

// Lines split at "\n" (one trailing "\r" dropped); the first five and the
// last two lines are framing, the rows between are tab-separated with at
// least 6 columns; blank rows are skipped.
base::Result<std::vector<PatchEntry>> ParsePatchList(std::string_view text);

// The version the installation has to reach: the last entry's VersionID.
// Only meaningful for a non-empty list.
std::string TargetVersion(const std::vector<PatchEntry>& patches);

}  // namespace sqex
