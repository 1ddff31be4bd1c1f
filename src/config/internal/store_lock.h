// The lock that launchers sharing one store take around each read and
// write of it: an exclusive lock on a file beside the store, which the
// system releases when its holder closes it or ends, however it ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/unique.h"

namespace config {

// Another holder keeps a lock this long at most when it works; past it the
// waiter gives up rather than hang the window.
inline constexpr int kStoreLockWaitMs = 10000;
inline constexpr int kStoreLockRetryMs = 5;

class StoreLock {
 public:
  // Waits for the lock on the file at path, making the file when missing
  // (not its folder). Fails with the system's error, or when the lock stays
  // taken for kStoreLockWaitMs.
  static base::Result<StoreLock> Acquire(std::string_view path);

 private:
  struct Traits {
    using Handle = intptr_t;
    static constexpr intptr_t Invalid() { return -1; }
    static void Close(intptr_t h);  // unlocks, then closes
  };
  explicit StoreLock(intptr_t handle) : handle_(handle) {}
  base::Unique<Traits> handle_;
};

}  // namespace config
