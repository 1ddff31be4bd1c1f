#include "app/log.h"

#include "base/path.h"
#include "sys/environment.h"

void initLog() {
  auto exe = sys::ExecutablePath();
  if (!exe) return;
  (void)logx::AddFileSinkIn(base::DirName(*exe));
}
