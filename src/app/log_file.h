// The launcher side's log: its calls (tag "[kestrune]", shared with the
// workflow) and the log file beside the executable.
#pragma once

#include "workflow/log.h"

namespace app {

using workflow::logf;

// Adds "launcher.log" beside the executable to the log's sinks; on failure the
// program logs to standard error only.
void initLog();

}  // namespace app
