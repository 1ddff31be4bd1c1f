#include "sys/standard_error.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace sys {

bool WriteStandardError(std::string_view bytes) {
#ifdef _WIN32
  static const int previousMode = _setmode(_fileno(stderr), _O_BINARY);
  (void)previousMode;
#endif
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
  return n == bytes.size();
}

}  // namespace sys
