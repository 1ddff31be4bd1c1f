// The log: F formats a line "tag message\n" and writes it to every sink
// (standard error first, then the log file once start-up has added it); Log,
// which the packages' logf wrappers call, checks its format when the program
// is compiled and hands the line to F.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "sys/stdio_file.h"
#include "base/format.h"

namespace logx {

// A destination for whole log lines.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
};

// Appends a sink. Only during start-up, before any other thread exists.
void AddSink(std::shared_ptr<Writer> w);

// A format text with the position of the code that passed it.
struct Located {
  std::string_view text;
  std::source_location where;
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Located(const S& s, std::source_location loc = std::source_location::current()) : text(s), where(loc) {}
};

// Writes one line. A format whose directives don't match the number of
// arguments first gives a LOG-FORMAT-MISMATCH line naming the caller; the
// line itself is still written, with the mismatch marked.
void FList(std::string_view tag, Located format, std::span<const base::Arg> args);

template <class... A>
void F(std::string_view tag, Located format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    FList(tag, format, {});
  } else {
    const base::Arg list[] = {base::Arg(args)...};
    FList(tag, format, list);
  }
}

// True for the bytes that may stand between '%' and a directive's letter.
constexpr bool isVerbModifier(char c) {
  return c == ' ' || c == '#' || c == '*' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The number of directives in format that take an argument: after a "%"
// (not "%%") the modifiers are passed over and the next byte, whatever it
// is, is the directive's letter; a directive unfinished at the end counts
// nothing. A "*" counts as a modifier though the formatter takes an
// argument for it, and a flag after the precision ("%.-d") is a modifier
// here but the letter to the formatter: Format below admits only formats
// that both read alike.
constexpr int countVerbs(std::string_view format) {
  int count = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i++] != '%') continue;
    if (i < format.size() && format[i] == '%') {
      ++i;
      continue;
    }
    while (i < format.size() && isVerbModifier(format[i])) ++i;
    if (i == format.size()) break;
    ++i;
    ++count;
  }
  return count;
}

void formatMismatchAtCompileTime();  // never defined: calling it in a constant expression fails the build

// A format checked when the program is compiled: each directive against its
// argument's kind, as Sprintf's, and the number of directives as F counts
// them, so that no "*" (which takes an argument F does not count) gets in.
// The logf wrappers take it, so a mismatched call does not build.
template <class... A>
struct Format {
  std::string_view text;
  std::source_location where;
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval Format(const S& s, std::source_location loc = std::source_location::current()) : text(s), where(loc) {
    base::RequireFormatFits<false, A...>(text);
    if (countVerbs(text) != static_cast<int>(sizeof...(A))) formatMismatchAtCompileTime();
  }
};

// The launcher side's tag: its window, workflow and settings store log
// under it, the plugin framework's provisioning under its own.
inline constexpr char kLauncherTag[] = "[kestrune]";

template <class... A>
void Log(std::string_view tag, const Format<std::type_identity_t<A>...>& format, const A&... args) {
  F(tag, Located(format.text, format.where), args...);
}

// The size-capped file writer: when a write would take the file past max,
// the file is first cut to its newest half, from the start of a line.
std::shared_ptr<Writer> Capped(sys::UniqueFile f, int64_t max);

// Opens (creating) "launcher.log" in folder as a writer capped at 32 KiB
// and adds it as a sink. Returns false, adding nothing, when the file
// cannot be opened.
bool AddFileSinkIn(std::string_view folder);

}  // namespace logx
