// One Go-style formatter for log lines, error texts and user texts:
// %s %d %v %q %x %X %t %w %%, flags "+-# 0", width, precision, "*".
// Missing and surplus arguments are marked in the text as Go marks them:
// "%!d(MISSING)", "%!(EXTRA int=3)", a wrong kind as "%!d(string=abc)".
// Sprintf, Errorf and the log's logf check their formats against their
// arguments when the program is compiled: in their texts only a "*" width or
// precision out of range can still be marked.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/internal/format_check.h"

namespace base {

template <class... A>
using FormatString = CheckedFormat<false, std::type_identity_t<A>...>;
template <class... A>
using ErrorFormatString = CheckedFormat<true, std::type_identity_t<A>...>;

// The formatter itself, for formats known only when the program runs.
std::string Format(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(FormatString<A...> format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Format(format.text(), {});
  } else {
    const Arg list[] = {Arg(args)...};
    return Format(format.text(), list);
  }
}

// An error whose text is the formatted text; the argument of the first %w
// (an Error) is kept as its cause.
Error ErrorfList(std::string_view format, std::span<const Arg> args);
template <class... A>
Error Errorf(ErrorFormatString<A...> format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ErrorfList(format.text(), {});
  } else {
    const Arg list[] = {Arg(args)...};
    return ErrorfList(format.text(), list);
  }
}

// Go's strconv.Quote: double quotes, a backslash before '"' and '\', escapes
// for control and non-printable characters, printable Unicode kept.
std::string Quote(std::string_view s);

}  // namespace base
