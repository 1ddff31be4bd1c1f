#include "config/config.h"
#include "config/internal/config.h"

#include <algorithm>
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

void (*internal::afterTempWritten)() = nullptr;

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
  // Without accounts the text is the one of a store from before the list.
  if (c.Accounts.empty()) {
    out += '}';
    return out;
  }
  out += ",\"accounts\":[";
  for (size_t i = 0; i < c.Accounts.size(); ++i) {
    const Account& a = c.Accounts[i];
    out += i == 0 ? "{\"user\":" : ",{\"user\":";
    appendJsonString(out, a.User);
    out += ",\"pass\":";
    appendJsonString(out, a.Pass);
    out += ",\"otpSecret\":";
    appendJsonString(out, a.OtpSecret);
    out += '}';
  }
  out += "]}";
  return out;
}

// The "accounts" member; nullopt when it, or one of its items, is of the
// wrong kind. Null items and items without a name are skipped.
std::optional<std::vector<Account>> decodeAccounts(const nlohmann::json& doc) {
  std::vector<Account> accounts;
  const nlohmann::json* list = base::FindMember(doc, "accounts");
  if (list == nullptr || list->is_null()) return accounts;
  if (!list->is_array()) return std::nullopt;
  for (const nlohmann::json& item : *list) {
    if (!base::RequireObject(item)) return std::nullopt;
    auto user = base::ReadString(item, "user");
    auto pass = base::ReadString(item, "pass");
    auto secret = base::ReadString(item, "otpSecret");
    if (!user || !pass || !secret) return std::nullopt;
    const bool named = !user->empty();
    const bool seen = std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.User == *user; });
    if (!named || seen) continue;
    if (accounts.size() < kMaxAccounts) accounts.push_back(Account{*user, *pass, *secret});
  }
  return accounts;
}

// Any member of the wrong kind makes the whole record undecodable.
std::optional<Config> decodeJson(std::string_view text) {
  auto doc = base::ParseJson(text);
  if (!doc || !base::RequireObject(*doc)) return std::nullopt;
  auto gamePath = base::ReadString(*doc, "game_path");
  auto user = base::ReadString(*doc, "user");
  auto pass = base::ReadString(*doc, "pass");
  auto dalamud = base::ReadBool(*doc, "dalamud");
  auto accounts = decodeAccounts(*doc);
  if (!gamePath || !user || !pass || !dalamud.has_value() || !accounts) return std::nullopt;
  return Config{*gamePath, *user, *pass, *dalamud, std::move(*accounts)};
}

// A protected text as the store holds it: Base64 of the sealed bytes.
base::Result<std::string> sealText(const std::string& plain) {
  if (plain.empty()) return plain;
  auto sealed = sys::ProtectData(plain);
  if (!sealed) return base::Fail(sealed.error());
  return base::Base64Encode(*sealed);
}

// A store written before the password was protected holds it in plain
// text; the next Save protects it.
void unsealText(std::string& text) {
  if (text.empty()) return;
  if (auto sealed = base::Base64Decode(text)) {
    if (auto plain = sys::UnprotectData(*sealed)) text = *plain;
  }
}

// The list's first account is the store's "user" and "pass": a store
// written before the list existed, or by a build without it, reads as that
// one account.
void keepUserFirst(Config& c) {
  if (c.User.empty() || c.Accounts.empty()) return;
  if (!c.Accounts.empty() && c.Accounts.front().User == c.User) {
    c.Accounts.front().Pass = c.Pass;
    return;
  }
  std::string secret;
  if (auto listed = FindAccount(c, c.User)) secret = listed->OtpSecret;
  std::erase_if(c.Accounts, [&](const Account& a) { return a.User == c.User; });
  c.Accounts.insert(c.Accounts.begin(), Account{c.User, c.Pass, secret});
  if (c.Accounts.size() > kMaxAccounts) c.Accounts.resize(kMaxAccounts);
}

// Every text of c that the store keeps protected.
std::vector<std::string*> sealedTexts(Config& c) {
  std::vector<std::string*> texts{&c.Pass};
  for (Account& a : c.Accounts) {
    texts.push_back(&a.Pass);
    texts.push_back(&a.OtpSecret);
  }
  return texts;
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
  auto c = LoadSealed();
  if (c) Unseal(*c);
  return c;
}

void Unseal(Config& c) {
  for (std::string* text : sealedTexts(c)) unsealText(*text);
}

base::Result<Config> LoadSealed() {
  auto path = Path();
  if (!path) return base::Fail(path.error());
  auto text = sys::ReadFileAll(*path);
  if (!text) {
    if (base::Is(text.error(), base::ErrNotExist)) return Config{};
    return base::Fail(text.error());
  }
  std::optional<Config> c = decodeStore(*text, build::kStoreKey);
  if (!c) return Config{};
  // On sealed texts: a copied sealed password opens to the same text.
  keepUserFirst(*c);
  return *c;
}

base::Status Save(const Config& c) {
  std::lock_guard lock(storeLock);
  auto path = Path();
  if (!path) return base::Fail(path.error());
  if (auto made = sys::MakeDirAll(base::DirName(*path), sys::kPrivateDirMode); !made) return made;
  Config stored = c;
  for (std::string* text : sealedTexts(stored)) {
    auto sealed = sealText(*text);
    if (!sealed) return base::Fail(sealed.error());
    *text = std::move(*sealed);
  }
  const std::string tmp = *path + ".tmp";
  if (auto written = sys::WritePrivateFile(tmp, encodeStore(stored, build::kStoreKey)); !written) return written;
  if (internal::afterTempWritten) internal::afterTempWritten();
  return sys::RenameReplacing(tmp, *path);
}

}  // namespace config
