#include "base/wipe.h"

#include <cstring>
#include <utility>

namespace base {

void Wipe(std::span<char> bytes) {
  if (bytes.empty()) return;
  std::memset(bytes.data(), 0, bytes.size());
  // The barrier claims to read the memory, so the zeros must be written
  // even when the buffer is freed right after.
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

void Wipe(std::string& s) {
  // Within the capacity resize never moves the buffer.
  s.resize(s.capacity());
  Wipe(std::span<char>(s.data(), s.size()));
  s.clear();
}

void ReplaceWiping(std::string& to, std::string& from) {
  Wipe(to);
  to = std::move(from);
  Wipe(from);
}

}  // namespace base
