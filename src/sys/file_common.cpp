#include "sys/file.h"

namespace sys {

base::Result<std::string> ReadFileAll(std::string_view path) {
  auto file = File::Open(path);
  if (!file) return base::Fail(file.error());
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace sys
