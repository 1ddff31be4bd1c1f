// A test's view into Extract.
#pragma once

#include <string_view>

namespace zip::internal {

// Called by Extract after each piece it writes to a file, with the file's
// path, on the thread that writes it; null in the program. A test's child
// process stops here to be killed in the middle of an install.
extern void (*extractHook)(std::string_view target);

}  // namespace zip::internal
