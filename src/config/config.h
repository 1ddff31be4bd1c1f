// The per-user settings store: the game folder, the account name, the
// password (under the platform's data protection) and the plugin framework
// choice, as scrambled JSON in one Base64 line; beside them the remembered
// accounts and the game's language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wipe.h"

namespace config {

// A remembered account. Pass and OtpSecret are plain in memory and
// protected in the store; OtpSecret is the text otp::ParseSecret reads.
// Every copy wipes them when it ends. The destructor also leaves the type
// without a move, which is meant: moving a short text leaves its bytes in
// the string moved from, while a copy's source wipes its own when it ends.
struct Account {
  std::string User;
  std::string Pass;
  std::string OtpSecret;
  bool AutoLogin = false;  // log in at start without a click
  bool operator==(const Account&) const = default;
  ~Account() {
    base::Wipe(Pass);
    base::Wipe(OtpSecret);
  }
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
  // The game's language number (0 to 3) when the player chose one.
  std::optional<int> Language;
  bool operator==(const Config&) const = default;
  // Every copy wipes Pass when it ends, as Account does its secrets.
  ~Config() { base::Wipe(Pass); }
};

// Account names that differ only in the case of ASCII letters name one
// account ("PlayerOne" and "playerone"); other letters compare as they are.
// The calls below match names that way.

// The remembered accounts, most recent first.
std::vector<Account> RememberedAccounts(const Config& c);
// The remembered account named user.
std::optional<Account> FindAccount(const Config& c, std::string_view user);
// Records a successful login: the account goes first with this password and
// this spelling of its name (keeping its secret and automatic login), User
// and Pass follow it, the least recent beyond kMaxAccounts is dropped.
void RememberLogin(Config& c, const std::string& user, const std::string& pass);
// Sets or clears (empty secret) the account's secret. A name not yet
// remembered joins the list last, without a password; User and Pass stay.
void SetOtpSecret(Config& c, const std::string& user, const std::string& secret);
// Turns the account's automatic login on or off; a name not yet remembered
// joins the list last, as with SetOtpSecret.
void SetAutoLogin(Config& c, const std::string& user, bool on);
// Removes the account; when it was the most recent, User and Pass follow the
// next one (or become empty).
void ForgetAccount(Config& c, std::string_view user);
// Overwrites every password and secret of c and empties them: for a copy
// that is done with.
void WipeSecrets(Config& c);
void WipeSecrets(std::vector<Account>& accounts);
void WipeSecrets(Account& account);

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

// The store as one read or write saw it. Version tells the store's text
// apart from any other; it is empty when there was no store.
struct Snapshot {
  Config Record;  // opened
  std::string Version;
};
// Several launchers may share the store. Update changes it in one step that
// no other process's Update or Save comes between: it re-reads the store,
// applies change to the record it holds and writes the result. Nothing is
// written when the store cannot be read. Returns what was written.
base::Result<Snapshot> Update(const std::function<void(Config&)>& change);
// The store, unless its version is still version (nullopt then).
base::Result<std::optional<Snapshot>> LoadIfChanged(std::string_view version);

}  // namespace config
