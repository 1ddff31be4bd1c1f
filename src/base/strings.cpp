#include "base/strings.h"

#include <cassert>

namespace base {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  assert(!from.empty());
  std::string out;
  for (;;) {
    const size_t at = text.find(from);
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += to;
    text.remove_prefix(at + from.size());
  }
}

}  // namespace base
