// What the tests of the accounts menu and of the secret dialog share: a
// store with two remembered accounts, the store read back, and the system
// menu's commands.
#pragma once

#include <windows.h>

#include <string>

#include "app/testing/ui_fixture.h"
#include "config/config.h"
#include "tests/support/temp_dir.h"

namespace app::uitest {

inline constexpr char kSecretA[] = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
inline constexpr char kSecretB[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// B logged in last; A before it, with a secret.
inline UiOptions twoAccounts() {
  UiOptions options;
  options.storeIt = true;
  options.stored = {"C:\\g", "bob", "pass-b", false, {{"bob", "pass-b", ""}, {"alice & co", "pass-a", kSecretA}}};
  return options;
}

inline config::Config stored() { return config::Load().value_or(config::Config{}); }

inline std::string storeBytes() { return testsupport::ReadFileOrEmpty(config::Path().value_or("")); }

// A command of the form's system menu, as picking it sends it.
inline void command(HWND form, UINT id) { SendMessageW(form, WM_SYSCOMMAND, id, 0); }

}  // namespace app::uitest
