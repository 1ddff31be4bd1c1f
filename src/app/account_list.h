// The remembered accounts at the account name field, as a drop-down list
// offers them: Alt+Down or F4 opens them just below the field, typing the
// start of one completes it in place, and an empty field says so in grey.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace app {

inline constexpr char kAccountListCue[] = "Alt+Down: remembered accounts";

// Start-up, once the window is built: the keys, the completion and the cue.
void setUpAccountList(app& a);
// The cue follows the list: shown while accounts are remembered, gone when
// the last is forgotten.
void updateAccountCue(app& a);

// What typing typed completes to: the most recent remembered name that
// starts with it (letter case of ASCII letters aside) and is longer, given
// as the part to append; nullopt when none does.
std::optional<std::string> completionFor(std::string_view typed, const std::vector<config::Account>& accounts);

}  // namespace app
