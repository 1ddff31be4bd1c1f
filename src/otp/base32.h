// Base32 with the RFC 4648 alphabet (A-Z, 2-7).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace otp {

// With "=" padding to a multiple of eight characters.
std::string Base32Encode(std::string_view bytes);
// Reads the text as people copy it: upper or lower case, white space
// anywhere (line breaks too), padding optional (but only at the end when
// present). The errors never quote the text: it is usually a secret.
base::Result<std::string> Base32Decode(std::string_view text);

}  // namespace otp
