#include <windows.h>

#include "app/console.h"
#include "app/log.h"
#include "build_settings.h"
#include "config/config.h"

int main() {
  initLog();
  logf("starting kestrune (%s/%s) build %s", "windows", "amd64", build::kRevision);
  hideConsole();
  config::Config cfg;
  if (auto loaded = config::Load(); !loaded) {
    logf("config load failed: %v (using defaults)", loaded.error());
  } else {
    cfg = *loaded;
    logf("config loaded (user set=%v, path set=%v, dalamud=%v)", !cfg.User.empty(), !cfg.GamePath.empty(), cfg.Dalamud);
  }
  ExitProcess(0);
}
