// Inside the settings store: what its tests reach and the program never
// sets.
#pragma once

namespace config {

// Called by Save once the temporary file is complete and before it is
// renamed over the store; null in the program. A test's child process
// stops here to be killed at the moment that decides what survives.
extern void (*afterTempWritten)();

}  // namespace config
