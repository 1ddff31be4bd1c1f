// The per-user settings store: the game folder, the account name, the
// password (under the platform's data protection) and the plugin framework
// choice, as scrambled JSON in one Base64 line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace config {

struct Config {
  std::string GamePath;
  std::string User;
  std::string Pass;  // plain in memory, protected in the store
  bool Dalamud = false;
  bool operator==(const Config&) const = default;
};

// %AppData%\kestrune\config
base::Result<std::string> Path();
// The stored settings; a missing or undecodable store gives the defaults
// without an error. On an error the caller uses the defaults.
base::Result<Config> Load();
// Replaces the store with c (through a ".tmp" file renamed over it).
base::Status Save(const Config& c);

}  // namespace config
