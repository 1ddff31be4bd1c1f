// Data protection for the current user: only the same user on the same
// machine can unprotect. Windows: DPAPI (no UI, no prompt). Natively:
// AES-256-GCM under a per-user key file readable by its owner only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sys {

base::Result<std::string> ProtectData(std::string_view plain);
base::Result<std::string> UnprotectData(std::string_view sealed);

}  // namespace sys
