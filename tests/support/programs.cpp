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

}  // namespace testsupport
