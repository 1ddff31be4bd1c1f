// The launcher side's log calls, tag "[kestrune]". A call whose format does
// not match its arguments does not compile.
#pragma once

#include <type_traits>

#include "logx/logx.h"

namespace kestrune {

template <class... A>
void logf(logx::Format<std::type_identity_t<A>...> format, const A&... args) {
  logx::Log<A...>("[kestrune]", format, args...);
}

// Adds "launcher.log" beside the executable to the log's sinks; on failure the
// program logs to standard error only.
void initLog();

}  // namespace kestrune
