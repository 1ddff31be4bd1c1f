// The launcher side's log calls, tag "[kestrune]". A call whose format does
// not match its arguments does not compile.
#pragma once

#include <type_traits>

#include "logx/logx.h"

namespace workflow {

template <class... A>
void logf(logx::Format<std::type_identity_t<A>...> format, const A&... args) {
  logx::Log<A...>(logx::kLauncherTag, format, args...);
}

}  // namespace workflow
