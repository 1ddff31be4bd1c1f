// The store's log lines: the launcher's, tag "[kestrune]".
#pragma once

#include <type_traits>

#include "logx/logx.h"

namespace config {

template <class... A>
void logf(logx::Format<std::type_identity_t<A>...> format, const A&... args) {
  logx::Log<A...>("[kestrune]", format, args...);
}

}  // namespace config
