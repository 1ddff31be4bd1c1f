/*
 * Adds a file sink in the executable's folder, or none without its path.
 */
#include "app/log_file.h"

#include "base/path.h"
#include "sys/environment.h"

namespace app {

void initLog() {
  auto exe = sys::ExecutablePath();
  if (!exe) return;
  (void)logx::AddFileSinkIn(base::DirName(*exe));
}

}  // namespace app

