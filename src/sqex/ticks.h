// The tick counter from which the launch key comes.
#pragma once

#include <cstdint>

#include "sys/ticks.h"

namespace sqex {

inline uint32_t RawTickCount() { return sys::TickCount(); }

}  // namespace sqex
