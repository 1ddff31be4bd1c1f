#include "tests/support/programs.h"

#ifdef _WIN32
#include <windows.h>

#include "sys/unique_win.h"
#else
#include <signal.h>
#endif

namespace testsupport {

std::string TestProgram(std::string_view name) {
  std::string dir = KESTRUNE_TESTBIN_DIR;
#ifdef _WIN32
  // Wine maps the Linux root to drive Z:.
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return "Z:" + dir + "\\" + std::string(name) + ".exe";
#else
  return dir + "/" + std::string(name);
#endif
}

std::string ReadLine(sys::Process& child) {
  std::string line;
  char c;
  for (;;) {
    auto n = child.ReadStdout({&c, 1});
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();  // text-mode stdout on Windows
  return line;
}

TerminateAtExit::~TerminateAtExit() {
  (void)child_.Terminate();
  (void)child_.Wait();
}

bool ProcessRunning(int pid) {
#ifdef _WIN32
  const sys::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  DWORD code = 0;
  return GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
#else
  return ::kill(pid, 0) == 0;
#endif
}

}  // namespace testsupport
