// The per-user settings store: the game folder, the account name, the
// password (under the platform's data protection) and the plugin framework
// choice, as scrambled JSON in one Base64 line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

// A remembered account. Pass and OtpSecret are plain in memory and
// protected in the store; OtpSecret is the text otp::ParseSecret reads.
struct Account {
  std::string User;
  std::string Pass;
  std::string OtpSecret;
  bool operator==(const Account&) const = default;
};

inline constexpr size_t kMaxAccounts = 20;

struct Config {
  std::string GamePath;
  std::string User;
  std::string Pass;  // plain in memory, protected in the store
  bool Dalamud = false;
  // Most recent first, at most kMaxAccounts; the first is User and Pass.
  // Empty in a store from before the list: RememberedAccounts reads that
  // store's User and Pass as its one account.
  std::vector<Account> Accounts;
  bool operator==(const Config&) const = default;
};

// The remembered accounts, most recent first.
std::vector<Account> RememberedAccounts(const Config& c);
// The remembered account named user (names match exactly).
std::optional<Account> FindAccount(const Config& c, std::string_view user);
// Records a successful login: the account goes first with this password
// (keeping its secret), User and Pass follow it, the least recent beyond
// kMaxAccounts is dropped.
void RememberLogin(Config& c, const std::string& user, const std::string& pass);
// Sets or clears (empty secret) the account's secret. A name not yet
// remembered joins the list last, without a password; User and Pass stay.
void SetOtpSecret(Config& c, const std::string& user, const std::string& secret);
// Removes the account; when it was the most recent, User and Pass follow the
// next one (or become empty).
void ForgetAccount(Config& c, std::string_view user);

// %AppData%\kestrune\config
base::Result<std::string> Path();
// The stored settings; a missing or undecodable store gives the defaults
// without an error. On an error the caller uses the defaults.
base::Result<Config> Load();
// Load in two steps, for start-up: LoadSealed leaves the protected texts
// (every password and one-time code secret) as the store holds them, and
// Unseal opens them in place. Opening them loads the system's crypto
// libraries, which can wait until the window shows.
base::Result<Config> LoadSealed();
void Unseal(Config& c);
// Replaces the store with c (through a ".tmp" file renamed over it).
base::Status Save(const Config& c);

}  // namespace config
