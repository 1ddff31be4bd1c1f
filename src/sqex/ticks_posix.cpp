/*
 * Gives the steady clock's milliseconds cut to 32 bits, wrapping after about 49.7 days.
 */
#include <chrono>

#include "sqex/ticks.h"

namespace sqex {

uint32_t RawTickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

}  // namespace sqex
