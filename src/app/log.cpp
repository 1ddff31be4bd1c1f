/*
 * Takes the log folder from the executable's path, not the working directory.
 */
#include "app/log.h"

#include "base/path.h"
#include "sys/environment.h"

namespace kestrune {

void initLog() {
  auto exe = sys::ExecutablePath();
  if (!exe) return;
  (void)logx::AddFileSinkIn(base::DirName(*exe));
}

}  // namespace kestrune

