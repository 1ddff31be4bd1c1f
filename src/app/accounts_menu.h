// The remembered accounts and the one-time code secret in the window: the
// items added to the form's system menu, the password filled in when a
// remembered name is typed, and the account chosen on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace app {

inline constexpr char kForgetAccountTitle[] = "Forget account";
inline constexpr char kRemoveOtpSecretTitle[] = "Remove one-time code secret";

// The system menu's own commands are 0xF000 and up, and Windows keeps the
// low four bits of a WM_SYSCOMMAND for itself: ours are multiples of 16
// below that.
inline constexpr UINT kOtpSecretCommand = 0x1010;
inline constexpr UINT kRemoveOtpSecretCommand = 0x1020;
inline constexpr UINT kForgetAccountCommand = 0x1030;
inline constexpr UINT kAutoLoginCommand = 0x1040;
inline constexpr UINT kShortcutCommand = 0x1050;
inline constexpr UINT kFirstLanguageCommand = 0x1100;  // + 16 per language number
inline constexpr UINT kFirstAccountCommand = 0x2000;  // + 16 per listed account

// The game's languages in the order of their numbers (0 to 3).
inline constexpr const wchar_t* kLanguageItems[] = {L"&Japanese", L"&English", L"&German", L"&French"};
// The first item of the language menu while FFXIV_LANG decides.
inline constexpr wchar_t kLanguageFromEnvironment[] = L"Set by FFXIV_LANG";

// The NAME of "--account NAME" in the program's arguments (without the
// program's own name); no other argument means anything.
std::optional<std::string> accountArgument(const std::vector<std::string>& args);
// The arguments of a command line (GetCommandLineW's) as the system splits
// it, without the program's own name.
std::vector<std::string> commandLineArguments(const wchar_t* line);

// Start-up, once the window is built: the system menu, the name and
// password fields (account_fields.h), and the account asked for with
// --account (a name not remembered stays in the name field with an empty
// password and a word in the status line; logs "no remembered account %q").
void setUpAccounts(app& a, const std::optional<std::string>& account);

// Puts the remembered account's name and password in the fields; false when
// the name is not remembered.
bool selectAccount(app& a, std::string_view user);

}  // namespace app
