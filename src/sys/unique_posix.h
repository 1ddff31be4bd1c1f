// Owners of POSIX descriptors.
#pragma once

#include <unistd.h>

#include "base/unique.h"

namespace sys {

struct FdTraits {
  using Handle = int;
  static constexpr int Invalid() { return -1; }
  // close() releases the descriptor also when it reports an error; an owner
  // that needs that error (a written file) closes through File::Close.
  static void Close(int fd) { ::close(fd); }
};
using UniqueFd = base::Unique<FdTraits>;

}  // namespace sys
