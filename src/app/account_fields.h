// The name and password fields as one account's: a remembered account's
// password filled in when its name is picked or typed, a password typed
// during this run kept for its account (in memory only: the store changes
// only at a successful login), and a filled-in password taken away again
// when the name changes, so that no password goes out with another
// account's name.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/winui/wnd.h"

namespace app {

class app;

class AccountFields {
 public:
  explicit AccountFields(app& a) : a_(a) {}
  ~AccountFields();
  AccountFields(const AccountFields&) = delete;
  AccountFields& operator=(const AccountFields&) = delete;

  // Start-up, once the fields are filled: a password already there was
  // filled in, not typed.
  void arm();
  // The form's messages: the fields' change and focus notifications.
  std::optional<LRESULT> onMessage(const winui::Message& m);

  // The remembered account's name and password (one typed for it during
  // this run first) in the fields; false when the name is not remembered.
  bool select(std::string_view user);
  // The password the launcher puts in the field for the name there (start-up,
  // the store opened late).
  void fillPassword(std::string_view password);
  // A name that is not remembered, with an empty password.
  void showUnknown(std::string_view user);
  // The account is gone: nothing typed for it is kept either.
  void forget(std::string_view user);

 private:
  void setField(HWND field, std::string_view text);
  // The password typed for the name now in the field is kept for it.
  void keepTyped();
  // A typed one first, else the remembered one; empty when neither.
  std::string passwordFor(std::string_view user) const;
  void onNameLeft();

  app& a_;
  bool filling_ = false;          // our own change of a field is under way
  bool passwordFilledIn_ = false;  // the password field holds what we put there
  std::vector<std::pair<std::string, std::string>> typed_;  // name, password
};

}  // namespace app
