// kestrune_bench verify DIR HASHLIST | extract ZIP DEST | download URL
//                | store-settings | forget-settings
// Each subcommand calls the product's function and nothing else, so that
// bench/run.sh measures exactly what a launch with the framework does.
#include <cstdio>
#include <string_view>

#include "config/config.h"
#include "dalamud/provision.h"
#include "sys/file.h"

namespace {

int usage() {
  std::fputs("usage: kestrune_bench verify DIR HASHLIST | extract ZIP DEST | download URL | store-settings | forget-settings\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "verify" && argc == 4) {
    if (!dalamud::verifyCachedIntegrity(argv[2], argv[3])) return 1;
    std::puts("ok");
    return 0;
  }
  if (command == "extract" && argc == 4) {
    if (auto st = dalamud::extractZip(argv[2], argv[3]); !st) {
      std::printf("%s\n", st.error().Text().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "download" && argc == 3) {
    auto client = dalamud::newClient();
    auto path = dalamud::downloadToTemp(*client, argv[2]);
    if (!path) {
      std::printf("%s\n", path.error().Text().c_str());
      return 1;
    }
    std::printf("%s\n", path->c_str());
    return 0;
  }
  // The settings a returning player has, for timing the launcher's start
  // (bench/start.sh), and their removal afterwards.
  if (command == "store-settings" && argc == 2) {
    auto saved = config::Save({.GamePath = "C:\\Games\\bench", .User = "bench-user", .Pass = "bench-password", .Dalamud = true});
    if (!saved) std::printf("%s\n", saved.error().Text().c_str());
    return saved ? 0 : 1;
  }
  if (command == "forget-settings" && argc == 2) {
    auto path = config::Path();
    return path && sys::RemoveFile(*path) ? 0 : 1;
  }
  return usage();
}
