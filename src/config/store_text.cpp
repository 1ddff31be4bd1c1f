// The store's text: the record as compact JSON, scrambled with the store key
// and written as Base64; and back. Every buffer that held the JSON is wiped.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "base/utf.h"
#include "base/wipe.h"
#include "config/internal/config.h"

namespace config {
namespace {

void scrambleInPlace(std::string& bytes, std::string_view key) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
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

// The record and each account write these two members alike, in this order.
void appendUserAndPass(std::string& out, std::string_view user, std::string_view pass) {
  out += "\"user\":";
  appendJsonString(out, user);
  out += ",\"pass\":";
  appendJsonString(out, pass);
}

std::string encodeJson(const Config& c) {
  std::string out = "{\"game_path\":";
  appendJsonString(out, c.GamePath);
  out += ',';
  appendUserAndPass(out, c.User, c.Pass);
  out += ",\"dalamud\":";
  out += c.Dalamud ? "true" : "false";
  // Members after "dalamud" are written only when they hold something, so
  // a record without them has the text of a store from before them.
  if (!c.Accounts.empty()) {
    out += ",\"accounts\":[";
    for (size_t i = 0; i < c.Accounts.size(); ++i) {
      const Account& a = c.Accounts[i];
      out += i == 0 ? "{" : ",{";
      appendUserAndPass(out, a.User, a.Pass);
      out += ",\"otpSecret\":";
      appendJsonString(out, a.OtpSecret);
      if (a.AutoLogin) out += ",\"autoLogin\":true";
      out += '}';
    }
    out += ']';
  }
  if (c.Language) {
    out += ",\"language\":";
    out += std::to_string(*c.Language);
  }
  out += '}';
  return out;
}

base::Result<Account> decodeAccount(const nlohmann::json& item) {
  if (auto object = base::RequireObject(item); !object) return base::Fail(object.error());
  auto user = base::ReadString(item, "user");
  auto pass = base::ReadString(item, "pass");
  auto secret = base::ReadString(item, "otpSecret");
  auto autoLogin = base::ReadBool(item, "autoLogin");
  if (!user || !pass || !secret || !autoLogin.has_value()) {
    for (base::Result<std::string>* text : {&pass, &secret}) {
      if (*text) base::Wipe(**text);
    }
    return base::Fail(!user ? user.error() : !pass ? pass.error() : !secret ? secret.error() : autoLogin.error());
  }
  return Account{std::move(*user), std::move(*pass), std::move(*secret), *autoLogin};
}

// Names that differ only in case are one account: the first entry (the
// most recent) keeps its name and choice; a password or secret it lacks
// comes from the next entry that has one.
void mergeInto(Account& recent, Account& older) {
  if (recent.Pass.empty()) std::swap(recent.Pass, older.Pass);
  if (recent.OtpSecret.empty()) std::swap(recent.OtpSecret, older.OtpSecret);
  WipeSecrets(older);
}

// The "accounts" member; nullopt when it is not a list. A damaged item is
// left out (and why goes to skipped), as are null items and items without
// a name.
std::optional<std::vector<Account>> decodeAccounts(const nlohmann::json& doc, std::vector<base::Error>* skipped) {
  std::vector<Account> accounts;
  const nlohmann::json* list = base::FindMember(doc, "accounts");
  if (list == nullptr || list->is_null()) return accounts;
  if (!list->is_array()) return std::nullopt;
  for (const nlohmann::json& item : *list) {
    auto account = decodeAccount(item);
    if (!account) {
      if (skipped != nullptr) skipped->push_back(account.error());
      continue;
    }
    if (account->User.empty()) continue;
    const auto same = std::find_if(accounts.begin(), accounts.end(),
                                   [&](const Account& a) { return base::EqualFoldAscii(a.User, account->User); });
    if (same != accounts.end()) {
      mergeInto(*same, *account);
    } else if (accounts.size() < kMaxAccounts) {
      accounts.push_back(std::move(*account));
    } else {
      WipeSecrets(*account);
    }
  }
  return accounts;
}

// The language chosen, when it is one of the four; anything else in the
// member counts as no choice.
std::optional<int> decodeLanguage(const nlohmann::json& doc) {
  const nlohmann::json* member = base::FindMember(doc, "language");
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  const int64_t language = member->get<int64_t>();
  if (language < 0 || language > 3) return std::nullopt;
  return static_cast<int>(language);
}

// Any other member of the wrong kind makes the whole record undecodable.
std::optional<Config> decodeJson(const nlohmann::json& doc, std::vector<base::Error>* skipped) {
  if (!base::RequireObject(doc)) return std::nullopt;
  auto gamePath = base::ReadString(doc, "game_path");
  auto user = base::ReadString(doc, "user");
  auto pass = base::ReadString(doc, "pass");
  auto dalamud = base::ReadBool(doc, "dalamud");
  auto accounts = decodeAccounts(doc, skipped);
  if (!gamePath || !user || !pass || !dalamud.has_value() || !accounts) {
    if (pass) base::Wipe(*pass);
    if (accounts) WipeSecrets(*accounts);
    return std::nullopt;
  }
  return Config{std::move(*gamePath), std::move(*user), std::move(*pass), *dalamud, std::move(*accounts),
                decodeLanguage(doc)};
}

// The parsed document holds the protected texts too.
void wipeStrings(nlohmann::json& value) {
  if (value.is_string()) {
    base::Wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (nlohmann::json& item : value) wipeStrings(item);
  }
}

}  // namespace

std::string encodeStore(const Config& c, std::string_view key) {
  std::string json = encodeJson(c);
  base::WipeAtExit wipeJson(json);
  scrambleInPlace(json, key);
  return base::Base64Encode(json);
}

std::optional<Config> decodeStore(std::string_view text, std::string_view key, std::vector<base::Error>* skipped) {
  auto bytes = base::Base64Decode(text);
  if (!bytes) return std::nullopt;
  base::WipeAtExit wipeBytes(*bytes);
  scrambleInPlace(*bytes, key);
  std::string json = base::ToValidUtf8(*bytes);
  base::WipeAtExit wipeJson(json);
  // Parsed here rather than by base::ParseJson, which would copy the text
  // once more.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  std::optional<Config> c = decodeJson(doc, skipped);
  wipeStrings(doc);
  return c;
}

}  // namespace config
