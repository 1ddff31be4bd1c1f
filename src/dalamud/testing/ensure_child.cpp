// Runs dalamud::Ensure in a process of its own, for the tests that kill a
// provisioning run part way. Arguments: where to stop, the base directory,
// the service's origin and the game version.
//   -          the run goes to its end; prints "ok" or the error
//   <path>     once extraction has written part of the file whose path ends
//              in <path> (forward slashes), prints "paused" and waits to be
//              killed
//   aside:<path>  the same once the folder whose path ends in <path> has
//              been moved aside for removal, before it is removed
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "base/strings.h"
#include "dalamud/dalamud.h"
#include "dalamud/provision.h"
#include "zip/internal/extract_hook.h"

namespace {

std::string pauseAt;  // set before any thread exists

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void pauseInside(std::string_view target) {
  if (!base::ReplaceAll(target, "\\", "/").ends_with("/" + pauseAt)) return;
  say("paused");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    say("usage: ensure_child -|path-to-stop-in|aside:folder-to-stop-at base-dir origin game-version");
    return 2;
  }
  constexpr std::string_view kAside = "aside:";
  const std::string_view stop = argv[1];
  if (stop.starts_with(kAside)) {
    pauseAt = stop.substr(kAside.size());
    dalamud::asideHook = pauseInside;
  } else if (stop != "-") {
    pauseAt = stop;
    zip::internal::extractHook = pauseInside;
  }
  auto paths = dalamud::Ensure(argv[2], argv[4], {.origin = argv[3], .progress = {}});
  if (!paths) {
    say(paths.error().Text());
    return 1;
  }
  say("ok");
  return 0;
}
