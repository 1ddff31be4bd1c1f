// The program's log file, and the launcher side's log calls (workflow/log.h).
#pragma once

#include "workflow/log.h"

namespace kestrune {

// Adds "launcher.log" beside the executable to the log's sinks; on failure the
// program logs to standard error only.
void initLog();

}  // namespace kestrune
