// The remembered accounts of the store: the list kept in step with the
// store's original single account (User and Pass). Texts that are replaced
// or dropped are wiped on the way.
#include <algorithm>

#include "base/strings.h"
#include "base/wipe.h"
#include "config/config.h"

namespace config {
namespace {

// A player who typed "PlayerOne" once and "playerone" later means one
// account. Letters beyond ASCII are compared as they are: the rules for
// their case depend on the language, and the account service's names are
// ASCII.
bool sameName(std::string_view a, std::string_view b) { return base::EqualFoldAscii(a, b); }

void followFirst(Config& c) {
  base::Wipe(c.Pass);
  if (c.Accounts.empty()) {
    c.User.clear();
    return;
  }
  c.User = c.Accounts.front().User;
  c.Pass = c.Accounts.front().Pass;
}

auto findIn(std::vector<Account>& accounts, std::string_view user) {
  return std::find_if(accounts.begin(), accounts.end(), [user](const Account& a) { return sameName(a.User, user); });
}

bool remembered(const Config& c, std::string_view user) {
  if (c.Accounts.empty()) return !c.User.empty() && sameName(c.User, user);
  return std::any_of(c.Accounts.begin(), c.Accounts.end(), [user](const Account& a) { return sameName(a.User, user); });
}

// The list as it stands, also for a store from before it.
void materialize(Config& c) {
  if (c.Accounts.empty() && !c.User.empty()) c.Accounts.push_back(Account{c.User, c.Pass, "", false});
}

void dropLeastRecentBeyond(std::vector<Account>& accounts, size_t keep) {
  while (accounts.size() > keep) {
    WipeSecrets(accounts.back());
    accounts.pop_back();
  }
}

// The account named user, which joins the list last (not a login: User and
// Pass stay) when it is not remembered yet.
Account& findOrAdd(Config& c, const std::string& user) {
  materialize(c);
  if (const auto it = findIn(c.Accounts, user); it != c.Accounts.end()) return *it;
  dropLeastRecentBeyond(c.Accounts, kMaxAccounts - 1);
  return c.Accounts.emplace_back(Account{user, "", "", false});
}

}  // namespace

std::vector<Account> RememberedAccounts(const Config& c) {
  if (c.Accounts.empty() && !c.User.empty()) return {Account{c.User, c.Pass, "", false}};
  return c.Accounts;
}

std::optional<Account> FindAccount(const Config& c, std::string_view user) {
  if (c.Accounts.empty()) {
    if (!c.User.empty() && sameName(c.User, user)) return Account{c.User, c.Pass, "", false};
    return std::nullopt;
  }
  for (const Account& a : c.Accounts) {
    if (sameName(a.User, user)) return a;
  }
  return std::nullopt;
}

void RememberLogin(Config& c, const std::string& user, const std::string& pass) {
  materialize(c);
  Account account{user, pass, "", false};
  if (const auto it = findIn(c.Accounts, user); it != c.Accounts.end()) {
    base::ReplaceWiping(account.OtpSecret, it->OtpSecret);
    account.AutoLogin = it->AutoLogin;
    WipeSecrets(*it);
    c.Accounts.erase(it);
  }
  c.Accounts.insert(c.Accounts.begin(), std::move(account));
  dropLeastRecentBeyond(c.Accounts, kMaxAccounts);
  followFirst(c);
}

void SetOtpSecret(Config& c, const std::string& user, const std::string& secret) {
  if (secret.empty() && !remembered(c, user)) return;  // removing nothing adds nothing
  Account& account = findOrAdd(c, user);
  base::Wipe(account.OtpSecret);
  account.OtpSecret = secret;
}

void SetAutoLogin(Config& c, const std::string& user, bool on) {
  if (!on && !remembered(c, user)) return;
  findOrAdd(c, user).AutoLogin = on;
}

void ForgetAccount(Config& c, std::string_view user) {
  materialize(c);
  const auto it = findIn(c.Accounts, user);
  if (it == c.Accounts.end()) return;
  const bool wasFirst = it == c.Accounts.begin();
  WipeSecrets(*it);
  c.Accounts.erase(it);
  if (wasFirst) followFirst(c);
}

void WipeSecrets(Account& account) {
  base::Wipe(account.Pass);
  base::Wipe(account.OtpSecret);
}

void WipeSecrets(std::vector<Account>& accounts) {
  for (Account& a : accounts) WipeSecrets(a);
}

void WipeSecrets(Config& c) {
  base::Wipe(c.Pass);
  WipeSecrets(c.Accounts);
}

}  // namespace config
