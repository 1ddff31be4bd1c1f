/*
 * Keeps the name, password and code fields consistent while the user types or switches accounts.
 * The user's edits arrive through onMessage, while the code's own changes go through setField,
 * which raises filling_ so that their notifications are ignored. passwordFilledIn_ tells the two
 * kinds of password apart: one filled in is cleared when the name changes, one typed is saved by
 * keepTyped. Lookups try typed_ before the settings. A switch must call keepTyped before it
 * overwrites the fields, since that reads the old name and password from them.
 */
#include "app/account_fields.h"

#include "app/app.h"
#include "app/log_file.h"
#include "base/strings.h"
#include "base/wipe.h"

namespace app {

AccountFields::~AccountFields() {
  for (auto& [user, password] : typed_) base::Wipe(password);
}

void AccountFields::arm() { passwordFilledIn_ = !winui::GetText(a_.controls().pass).empty(); }

std::optional<LRESULT> AccountFields::onMessage(const winui::Message& m) {
  // An edit control sends EN_CHANGE while its text is being set, so without filling_ a password
  // just filled in would count as typed. Every path returns nullopt: messages are watched here,
  // not consumed.
  if (m.id != WM_COMMAND || filling_) return std::nullopt;
  const auto from = reinterpret_cast<HWND>(m.lParam);
  const WORD code = HIWORD(m.wParam);
  if (from == a_.controls().user && code == EN_KILLFOCUS) {
    onNameLeft();
  } else if (from == a_.controls().user && code == EN_CHANGE && passwordFilledIn_) {
    // The password was the previous name's.
    setField(a_.controls().pass, "");
    passwordFilledIn_ = false;
  } else if (from == a_.controls().pass && code == EN_CHANGE) {
    // Once edited, the password is the user's own, and a later change of the name leaves it in
    // place.
    passwordFilledIn_ = false;
  }
  return std::nullopt;
}

bool AccountFields::select(std::string_view user) {
  const auto account = config::FindAccount(a_.settings(), user);
  if (!account) return false;
  keepTyped();
  setField(a_.controls().user, account->User);
  fillPassword(passwordFor(account->User));
  // A code typed for another account is of no use to this one.
  setField(a_.controls().otp, "");
  logf("remembered account selected: %q", account->User);
  a_.focusFirstToFill();
  return true;
}

void AccountFields::fillPassword(std::string_view password) {
  setField(a_.controls().pass, password);
  // Set after the field, and false for an empty password, as there is then nothing to take away.
  passwordFilledIn_ = !password.empty();
}

void AccountFields::showUnknown(std::string_view user) {
  keepTyped();
  setField(a_.controls().user, user);
  fillPassword("");
  setField(a_.controls().otp, "");
  a_.focusFirstToFill();
}

void AccountFields::forget(std::string_view user) {
  // Names match without regard to ASCII case. The password is wiped before its entry goes, while
  // its memory is still held.
  std::erase_if(typed_, [&](auto& entry) {
    if (!base::EqualFoldAscii(entry.first, user)) return false;
    base::Wipe(entry.second);
    return true;
  });
}

void AccountFields::setField(HWND field, std::string_view text) {
  filling_ = true;
  winui::SetText(field, text);
  filling_ = false;
}

void AccountFields::keepTyped() {
  if (passwordFilledIn_) return;
  const std::string user = winui::GetText(a_.controls().user);
  std::string password = winui::GetText(a_.controls().pass);
  if (user.empty() || password.empty()) return;
  // Dropping the old entry first leaves one per name: a password kept for "Ann" is replaced by one
  // typed for "ann".
  forget(user);
  typed_.emplace_back(user, std::move(password));
}

std::string AccountFields::passwordFor(std::string_view user) const {
  for (const auto& [name, password] : typed_) {
    if (base::EqualFoldAscii(name, user)) return password;
  }
  const auto account = config::FindAccount(a_.settings(), user);
  return account ? account->Pass : "";
}

// Leaving the name field with a remembered name fills an empty password.
void AccountFields::onNameLeft() {
  // A password already in the field stays, whether typed or filled in.
  if (!winui::GetText(a_.controls().pass).empty()) return;
  const std::string user = winui::GetText(a_.controls().user);
  if (user.empty()) return;
  if (const std::string password = passwordFor(user); !password.empty()) fillPassword(password);
}

}  // namespace app
