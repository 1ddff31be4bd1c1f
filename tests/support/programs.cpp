#include "tests/support/programs.h"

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

}  // namespace testsupport
