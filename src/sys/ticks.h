// The platform's millisecond tick counter.
#pragma once

#include <cstdint>

namespace sys {

// Windows: GetTickCount (milliseconds since start-up, wrapping at 2^32).
// Elsewhere: a monotonic millisecond clock truncated to 32 bits.
uint32_t TickCount();

}  // namespace sys
