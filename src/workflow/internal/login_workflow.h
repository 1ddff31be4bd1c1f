// Inside the login workflow: its steps and texts, apart for their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workflow/login_workflow.h"

namespace workflow::internal {

// chosenLanguage: the player's stored choice (see langInt).
// ahead: an answer asked for before, taken when it is in the same language.
bool checkGate(LoginPort& port, std::optional<int> chosenLanguage = std::nullopt,
               const std::optional<GateAnswer>& ahead = std::nullopt);
void reportGateClosed(LoginPort& port, const auth::GateStatus& status);
std::string gateLang(std::optional<int> chosenLanguage = std::nullopt);
std::string gateNoticeText(const auth::GateStatus& status);
std::string firstLine(std::string_view text);

}  // namespace workflow::internal
