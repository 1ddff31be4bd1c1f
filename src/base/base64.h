// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

std::string Base64Encode(std::string_view bytes);
// Padding is required; carriage returns and line feeds are skipped.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base
