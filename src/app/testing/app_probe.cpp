// A small program around the real start-up, for tests that need a whole
// process: how it ends, and what it looks like.
//   app_probe close-while-busy        a task that never finishes asks the
//                                     form to close; must exit with 0
//   app_probe screenshot APPDATA READY DONE
//                                     with sample settings in APPDATA: writes
//                                     READY once the window is drawn, closes
//                                     when DONE appears
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/startup.h"

int main(int argc, char** argv) {
  using namespace kestrune;
  StartupHooks hooks;
  if (argc >= 2 && std::strcmp(argv[1], "close-while-busy") == 0) {
    hooks.beforeLoop = [](app& a) {
      (void)a.beginLogin();
      std::thread([] { Sleep(INFINITE); }).detach();
      std::thread([&a] { a.closeApp(); }).detach();
    };
  } else if (argc >= 5 && std::strcmp(argv[1], "screenshot") == 0) {
    // Wine fills AppData in from its own prefix: set it here.
    SetEnvironmentVariableA("AppData", argv[2]);
    const std::string ready = argv[3];
    const std::string done = argv[4];
    (void)config::Save({"C:\\Games\\Some Publisher\\FFXIV Online Game Client", "kestrel.player", "hunter2", true});
    hooks.beforeLoop = [ready, done](app& a) {
      RedrawWindow(a.controls().form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      std::ofstream(ready) << "ready\n";
      std::thread([&a, done] {
        while (!std::filesystem::exists(done)) Sleep(50);
        a.closeApp();
      }).detach();
    };
  } else {
    return 2;
  }
  runMain(hooks);
}
