// A desktop shortcut per account: a shell link that starts this program with
// "--account NAME", so that a double click selects that account.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// The status line once a shortcut is written; its argument is the
// shortcut's name (Shortcut::name).
inline constexpr char kShortcutCreatedStatus[] = "Shortcut created on the desktop: %s";
std::string shortcutCreatedStatus(std::string_view name);

// "Kestrune - <account>", with every character a file name cannot hold
// (<>:"/\|?* and control characters) replaced by '_'. The account comes
// after a fixed start and before ".lnk", so neither a device name nor a
// trailing dot or blank can make the file's name.
std::string shortcutName(std::string_view account);
// One argument quoted so that the system's splitting of a command line
// (CommandLineToArgvW) gives it back exactly.
std::string quoteArgument(std::string_view argument);
// The link's arguments: --account "<account>".
std::string shortcutArguments(std::string_view account);

struct Shortcut {
  std::string path;  // the .lnk file
  std::string name;  // its name as the desktop shows it, without ".lnk"
};
// Writes "<shortcutName>.lnk" into folder (the user's desktop when empty),
// replacing a link of that name: target this program, its arguments
// shortcutArguments(account), working folder and icon those of this
// program. Uses COM on the calling thread.
base::Result<Shortcut> createAccountShortcut(std::string_view account, std::string_view folder = {});

}  // namespace app
