// Saves one record with config::Save in a process of its own, for the tests
// that kill a save part way. Arguments: how far to go, then the record's
// game path, user, password and Dalamud choice (0 or 1).
//   whole      the save runs to its end; prints "saved"
//   pause      once the temporary is written, prints "paused" and waits to
//              be killed
//   limit=N    files may not grow past N bytes (POSIX only): the system
//              kills the process with SIGXFSZ in the middle of writing the
//              temporary
// The store is the one of the inherited AppData.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "config/config.h"
#include "config/internal/config.h"

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void pauseForever() {
  say("paused");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool limitFileSize(std::string_view bytes) {
#ifdef _WIN32
  (void)bytes;
  return false;
#else
  const rlim_t limit = std::strtoull(std::string(bytes).c_str(), nullptr, 10);
  const rlimit size{limit, limit};
  const rlimit noCore{0, 0};
  return ::setrlimit(RLIMIT_CORE, &noCore) == 0 && ::setrlimit(RLIMIT_FSIZE, &size) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    say("usage: save_child whole|pause|limit=N game-path user password 0|1");
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "pause") {
    config::afterTempWritten = pauseForever;
  } else if (mode.starts_with("limit=")) {
    if (!limitFileSize(mode.substr(6))) {
      say("cannot limit the file size");
      return 2;
    }
  } else if (mode != "whole") {
    say("unknown mode");
    return 2;
  }
  const config::Config record{argv[2], argv[3], argv[4], std::string_view(argv[5]) == "1"};
  if (auto saved = config::Save(record); !saved) {
    say(saved.error().Text().c_str());
    return 1;
  }
  say("saved");
  return 0;
}
