// One Go-style formatter for log lines, error texts and user texts:
// %s %d %v %q %x %X %t %w %%, flags "+-# 0", width, precision, "*".
// Missing and surplus arguments are marked in the text as Go marks them:
// "%!d(MISSING)", "%!(EXTRA int=3)", a wrong kind as "%!d(string=abc)".
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace base {

class Arg {
 public:
  enum class Kind { kString, kInt, kUint, kBool, kFloat, kError, kNil };

  Arg(std::string_view s) : kind_(Kind::kString), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::kString), str_(s) {}
  Arg(const char* s) : kind_(Kind::kString), str_(s) {}
  Arg(bool b) : kind_(Kind::kBool), int_(b) {}
  Arg(double d) : kind_(Kind::kFloat), float_(d) {}
  Arg(const Error& e) : kind_(Kind::kError), err_(&e) {}
  Arg(std::nullptr_t) : kind_(Kind::kNil) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      int_ = v;
    } else {
      kind_ = Kind::kUint;
      uint_ = v;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return int_; }
  uint64_t u() const { return uint_; }
  double f() const { return float_; }
  const Error* err() const { return err_; }
  // Go's type name, for the marks of wrong or surplus arguments.
  std::string_view TypeName() const;

 private:
  Kind kind_ = Kind::kNil;
  std::string_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* err_ = nullptr;
};

std::string Format(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Format(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return Format(format, list);
  }
}

// An error whose text is the formatted text; the argument of the first %w
// (an Error) is kept as its cause.
Error ErrorfList(std::string_view format, std::span<const Arg> args);
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ErrorfList(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return ErrorfList(format, list);
  }
}

// Go's strconv.Quote: double quotes, a backslash before '"' and '\', escapes
// for control and non-printable characters, printable Unicode kept.
std::string Quote(std::string_view s);

// True for the bytes that may stand between '%' and a directive's letter.
constexpr bool IsVerbModifier(char c) {
  return c == ' ' || c == '#' || c == '*' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The flags that may follow '%'.
constexpr bool IsVerbFlag(char c) { return c == '-' || c == '+' || c == '#' || c == ' ' || c == '0'; }

// The number of directives in format that take an argument ("%%" takes none,
// nor does an unfinished directive at the end). A directive is read as
// Format reads it: flags, a width, "." and a precision, then the verb, so
// the count is what Format will take.
constexpr int CountVerbs(std::string_view format) {
  int count = 0;
  size_t i = 0;
  const auto number = [&] {
    if (i < format.size() && format[i] == '*') {
      ++i;
      return;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  };
  while (i < format.size()) {
    if (format[i++] != '%') continue;
    if (i < format.size() && format[i] == '%') {
      ++i;
      continue;
    }
    while (i < format.size() && IsVerbFlag(format[i])) ++i;
    number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      number();
    }
    if (i >= format.size()) break;
    ++count;
    ++i;
  }
  return count;
}

}  // namespace base
