// Inside the login workflow: its steps and texts, apart for their tests.
#pragma once

#include <string>
#include <string_view>

#include "workflow/login_workflow.h"

namespace workflow::internal {

bool checkGate(LoginPort& port);
void reportGateClosed(LoginPort& port, const auth::GateStatus& status);
std::string gateLang();
std::string gateNoticeText(const auth::GateStatus& status);
std::string firstLine(std::string_view text);

}  // namespace workflow::internal
