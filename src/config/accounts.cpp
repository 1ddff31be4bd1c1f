// The remembered accounts of the store: the list kept in step with the
// store's original single account (User and Pass).
#include <algorithm>

#include "config/config.h"

namespace config {
namespace {

void followFirst(Config& c) {
  if (c.Accounts.empty()) {
    c.User.clear();
    c.Pass.clear();
    return;
  }
  c.User = c.Accounts.front().User;
  c.Pass = c.Accounts.front().Pass;
}

auto findIn(std::vector<Account>& accounts, std::string_view user) {
  return std::find_if(accounts.begin(), accounts.end(), [user](const Account& a) { return a.User == user; });
}

// The list as it stands, also for a store from before it.
void materialize(Config& c) {
  if (c.Accounts.empty() && !c.User.empty()) c.Accounts.push_back(Account{c.User, c.Pass, ""});
}

}  // namespace

std::vector<Account> RememberedAccounts(const Config& c) {
  Config copy = c;
  materialize(copy);
  return copy.Accounts;
}

std::optional<Account> FindAccount(const Config& c, std::string_view user) {
  for (const Account& a : RememberedAccounts(c)) {
    if (a.User == user) return a;
  }
  return std::nullopt;
}

void RememberLogin(Config& c, const std::string& user, const std::string& pass) {
  materialize(c);
  Account account{user, pass, ""};
  if (const auto it = findIn(c.Accounts, user); it != c.Accounts.end()) {
    account.OtpSecret = std::move(it->OtpSecret);
    c.Accounts.erase(it);
  }
  c.Accounts.insert(c.Accounts.begin(), std::move(account));
  if (c.Accounts.size() > kMaxAccounts) c.Accounts.resize(kMaxAccounts);
  followFirst(c);
}

void SetOtpSecret(Config& c, const std::string& user, const std::string& secret) {
  materialize(c);
  if (const auto it = findIn(c.Accounts, user); it != c.Accounts.end()) {
    it->OtpSecret = secret;
    return;
  }
  if (secret.empty()) return;
  if (c.Accounts.size() >= kMaxAccounts) c.Accounts.pop_back();
  // Not a login: User and Pass stay the most recent login's.
  c.Accounts.push_back(Account{user, "", secret});
}

void ForgetAccount(Config& c, std::string_view user) {
  materialize(c);
  const auto it = findIn(c.Accounts, user);
  if (it == c.Accounts.end()) return;
  const bool wasFirst = it == c.Accounts.begin();
  c.Accounts.erase(it);
  if (wasFirst) followFirst(c);
}

}  // namespace config
