// The platform's millisecond tick counter, from which the launch key comes.
#pragma once

#include <cstdint>

namespace sqex {

// Windows: GetTickCount (milliseconds since start-up, wrapping at 2^32).
// Elsewhere: a monotonic millisecond clock truncated to 32 bits.
uint32_t RawTickCount();

}  // namespace sqex
