// The settings store: Load of whatever bytes the store file holds, and what
// Load gives back must survive Save and Load unchanged; a store that Load
// cannot decode must be kept beside itself, byte for byte. The input's first
// byte chooses the file: the rest as it is, or the rest scrambled with the
// store key and Base64-encoded (so that the JSON inside is reached).
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/path.h"
#include "build_settings.h"
#include "config/config.h"
#include "fuzz/fuzz.h"
#include "sys/file.h"

namespace fuzz {
namespace {

std::string Scrambled(std::string_view json) {
  const std::string_view key = build::kStoreKey;
  std::string out(json);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return base::Base64Encode(out);
}

// A folder of this process standing in for AppData and the protection key's home.
const std::string& StorePath() {
  static const std::string path = [] {
    const std::string dir = ProcessTempDir("store");
    setenv("AppData", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    auto p = config::Path();
    Check(p.has_value(), "no store path");
    Check(config::Save({}).has_value(), "the first save failed");
    return *p;
  }();
  return path;
}

// The bytes of the one copy Load kept beside the store, which goes then, so
// that copies do not pile up over a run; nullopt when there is none.
std::optional<std::string> TakeKeptCopy(const std::string& store) {
  std::optional<std::string> kept;
  const std::filesystem::path folder = std::filesystem::path(store).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("config.damaged-")) continue;
    Check(!kept.has_value(), "more than one copy kept");
    auto bytes = sys::ReadFileAll(entry.path().string());
    Check(bytes.has_value(), "the kept copy cannot be read");
    kept = *bytes;
    Check(sys::RemoveFile(entry.path().string()).has_value(), "the kept copy cannot be removed");
  }
  return kept;
}

}  // namespace

std::vector<std::string> Seeds() {
  const std::string json = R"({"game_path":"C:\\Games\\Game","user":"someone","pass":"","dalamud":true})";
  return {"\x01" + json,
          std::string("\x01") + R"({"GAME_PATH":"x","user":null,"pass":"plain password \u003c\u0026\u003e","dalamud":false})",
          std::string("\x01") + R"({"user":1})",
          std::string("\x01") + R"({"pass":"c2VhbGVk"})",
          std::string(1, '\0') + Scrambled(json) + "\n",
          std::string("\x00", 1) + "not base64 at all"};
}

void One(std::string_view data) {
  if (data.empty()) return;
  const std::string& path = StorePath();
  const std::string content = data[0] & 1 ? Scrambled(data.substr(1)) : std::string(data.substr(1));
  (void)sys::WriteFileAll(path, content);
  auto loaded = config::Load();
  Check(loaded.has_value(), "Load failed on a readable store");
  const std::optional<std::string> kept = TakeKeptCopy(path);
  Check(kept.has_value() != base::PathExists(path), "a store neither loaded nor kept");
  if (kept) {
    Check(*kept == content, "the kept copy differs from the store");
    Check(*loaded == config::Config{}, "an undecodable store did not load as the defaults");
  }
  Check(config::Save(*loaded).has_value(), "Save failed");
  auto again = config::Load();
  Check(again.has_value() && *again == *loaded, "a saved record did not load back the same");
}

}  // namespace fuzz
