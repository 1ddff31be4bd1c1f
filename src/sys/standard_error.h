// Standard error, written byte for byte: the log's first sink and the
// version report's warnings.
#pragma once

#include <string_view>

namespace sys {

// Writes bytes to standard error as they are (no line feed becomes CR LF,
// as the Windows C runtime's text mode would make it) and flushes. False
// when not everything was written.
bool WriteStandardError(std::string_view bytes);

}  // namespace sys
