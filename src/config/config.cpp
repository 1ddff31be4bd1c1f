#include "config/config.h"
#include "config/internal/config.h"

#include <mutex>

#include "base/base64.h"
#include "base/format.h"
#include "base/json_read.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "build_settings.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/file.h"
#include "sys/protect.h"

namespace config {

void (*afterTempWritten)() = nullptr;

namespace {

std::mutex storeLock;  // serialises whole Save calls

std::string scramble(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

// A JSON string as the store writes it: <, > and & escaped, U+2028 and
// U+2029 escaped, each invalid byte as U+FFFD.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t pos = 0; pos < s.size();) {
    const base::Rune r = base::DecodeRune(s, pos);
    const uint32_t c = r.code;
    if (r.invalid) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      base::AppendHex(out, s.substr(pos, 1));
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out += s.substr(pos, r.size);
    }
    pos += r.size;
  }
  out += '"';
}

std::string encodeJson(const Config& c) {
  std::string out = "{\"game_path\":";
  appendJsonString(out, c.GamePath);
  out += ",\"user\":";
  appendJsonString(out, c.User);
  out += ",\"pass\":";
  appendJsonString(out, c.Pass);
  out += ",\"dalamud\":";
  out += c.Dalamud ? "true" : "false";
  out += '}';
  return out;
}

// Any member of the wrong kind makes the whole record undecodable.
std::optional<Config> decodeJson(std::string_view text) {
  auto doc = base::ParseJson(text);
  if (!doc || !base::RequireObject(*doc)) return std::nullopt;
  auto gamePath = base::ReadString(*doc, "game_path");
  auto user = base::ReadString(*doc, "user");
  auto pass = base::ReadString(*doc, "pass");
  auto dalamud = base::ReadBool(*doc, "dalamud");
  if (!gamePath || !user || !pass || !dalamud.has_value()) return std::nullopt;
  return Config{*gamePath, *user, *pass, *dalamud};
}

}  // namespace

base::Result<std::string> Path() {
  const std::string appData = sys::Getenv("AppData");
  if (appData.empty()) return base::Fail("%AppData% is not defined");
  return base::JoinPath({appData, "kestrune", "config"});
}

std::string encodeStore(const Config& c, std::string_view key) {
  return base::Base64Encode(scramble(encodeJson(c), key));
}

std::optional<Config> decodeStore(std::string_view text, std::string_view key) {
  auto bytes = base::Base64Decode(text);
  if (!bytes) return std::nullopt;
  return decodeJson(base::ToValidUtf8(scramble(*bytes, key)));
}

base::Result<Config> Load() {
  auto path = Path();
  if (!path) return base::Fail(path.error());
  auto text = sys::ReadFileAll(*path);
  if (!text) {
    if (base::Is(text.error(), base::ErrNotExist)) return Config{};
    return base::Fail(text.error());
  }
  std::optional<Config> c = decodeStore(*text, build::kStoreKey);
  if (!c) return Config{};
  if (!c->Pass.empty()) {
    // A store written before the password was protected holds it in plain
    // text; the next Save protects it.
    if (auto sealed = base::Base64Decode(c->Pass)) {
      if (auto plain = sys::UnprotectData(*sealed)) c->Pass = *plain;
    }
  }
  return *c;
}

base::Status Save(const Config& c) {
  std::lock_guard lock(storeLock);
  auto path = Path();
  if (!path) return base::Fail(path.error());
  if (auto made = sys::MakeDirAll(base::DirName(*path), sys::kPrivateDirMode); !made) return made;
  Config stored = c;
  if (!stored.Pass.empty()) {
    auto sealed = sys::ProtectData(stored.Pass);
    if (!sealed) return base::Fail(sealed.error());
    stored.Pass = base::Base64Encode(*sealed);
  }
  const std::string tmp = *path + ".tmp";
  if (auto written = sys::WritePrivateFile(tmp, encodeStore(stored, build::kStoreKey)); !written) return written;
  if (afterTempWritten) afterTempWritten();
  return sys::RenameReplacing(tmp, *path);
}

}  // namespace config
