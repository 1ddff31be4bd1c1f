// The checking side of the formatter: the kinds of arguments, how a
// directive is read, and the compile-time check of a format against its
// arguments. Included by base/format.h; callers use that header.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The flags that may follow '%'.
constexpr bool IsVerbFlag(char c) { return c == '-' || c == '+' || c == '#' || c == ' ' || c == '0'; }

// What each kind of argument becomes: the same overloads as Arg's
// constructors, so a type takes the kind its Arg would have.
namespace argkind {
template <Arg::Kind K>
using Tag = std::integral_constant<Arg::Kind, K>;
Tag<Arg::Kind::kString> of(std::string_view);
Tag<Arg::Kind::kString> of(const std::string&);
Tag<Arg::Kind::kString> of(const char*);
Tag<Arg::Kind::kBool> of(bool);
Tag<Arg::Kind::kFloat> of(double);
Tag<Arg::Kind::kError> of(const Error&);
Tag<Arg::Kind::kNil> of(std::nullptr_t);
template <std::integral T>
  requires(!std::same_as<T, bool>)
Tag<std::is_signed_v<T> ? Arg::Kind::kInt : Arg::Kind::kUint> of(T);
}  // namespace argkind

template <class T>
inline constexpr Arg::Kind kArgKind = decltype(argkind::of(std::declval<const T&>()))::value;

// Whether verb prints an argument of kind k as meant rather than as a
// "%!verb(type=value)" mark. %w wraps only in Errorf.
constexpr bool VerbTakes(char verb, Arg::Kind k, bool allowWrap) {
  using K = Arg::Kind;
  const bool text = k == K::kString || k == K::kError;
  const bool integer = k == K::kInt || k == K::kUint;
  switch (verb) {
    case 'v': return true;
    case 's':
    case 'q': return text;
    case 'd': return integer;
    case 'x':
    case 'X': return integer || text;
    case 't': return k == K::kBool;
    case 'w': return allowWrap && k == K::kError;
    default: return false;
  }
}

// One directive as Format reads it after its '%': flags, a width, "." and a
// precision, then the verb. A "*" width or precision takes an argument of
// its own, before the verb's.
struct Directive {
  int stars = 0;
  bool complete = false;  // false when the text ends before the verb
  char verb = 0;
};

// Reads the directive that starts at format[i] (just past its '%', which is
// not the first of "%%"); i ends past it.
constexpr Directive ReadDirective(std::string_view format, size_t& i) {
  Directive d;
  const auto number = [&] {
    if (i < format.size() && format[i] == '*') {
      ++i;
      ++d.stars;
      return;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  };
  while (i < format.size() && IsVerbFlag(format[i])) ++i;
  number();
  if (i < format.size() && format[i] == '.') {
    ++i;
    number();
  }
  if (i < format.size()) {
    d.complete = true;
    d.verb = format[i++];
  }
  return d;
}

// What Format would mark in a format given arguments of these kinds, the
// first fault found; kNone when every directive takes an argument that it
// prints as meant and none is left over. (A "*" argument's range is checked
// when the text is made.)
enum class FormatFault { kNone, kMissingArgument, kExtraArgument, kNoVerb, kWrongKind };
constexpr FormatFault CheckFormat(std::string_view format, std::span<const Arg::Kind> kinds, bool allowWrap) {
  size_t next = 0;
  const auto take = [&](auto fits) {
    if (next >= kinds.size()) return FormatFault::kMissingArgument;
    return fits(kinds[next++]) ? FormatFault::kNone : FormatFault::kWrongKind;
  };
  const auto integer = [](Arg::Kind k) { return k == Arg::Kind::kInt || k == Arg::Kind::kUint; };
  for (size_t i = 0; i < format.size();) {
    if (format[i++] != '%') continue;
    if (i < format.size() && format[i] == '%') {
      ++i;
      continue;
    }
    const Directive d = ReadDirective(format, i);
    for (int s = 0; s < d.stars; ++s) {
      if (const FormatFault f = take(integer); f != FormatFault::kNone) return f;
    }
    if (!d.complete) return FormatFault::kNoVerb;
    const auto fits = [&](Arg::Kind k) { return VerbTakes(d.verb, k, allowWrap); };
    if (const FormatFault f = take(fits); f != FormatFault::kNone) return f;
  }
  return next < kinds.size() ? FormatFault::kExtraArgument : FormatFault::kNone;
}

// Never defined: a format that fails its check calls one of them while the
// program is compiled, and the build stops naming the fault.
void formatNeedsMoreArguments();
void formatHasArgumentsLeftOver();
void formatEndsInsideADirective();
void formatVerbDoesNotSuitItsArgument();

template <bool kAllowWrap, class... A>
consteval void RequireFormatFits(std::string_view format) {
  const std::array<Arg::Kind, sizeof...(A)> kinds = {kArgKind<A>...};
  switch (CheckFormat(format, kinds, kAllowWrap)) {
    case FormatFault::kNone: return;
    case FormatFault::kMissingArgument: formatNeedsMoreArguments(); return;
    case FormatFault::kExtraArgument: formatHasArgumentsLeftOver(); return;
    case FormatFault::kNoVerb: formatEndsInsideADirective(); return;
    case FormatFault::kWrongKind: formatVerbDoesNotSuitItsArgument(); return;
  }
}

// A format text checked against its arguments' kinds when the program is
// compiled; a call whose format does not fit them does not build.
template <bool kAllowWrap, class... A>
class CheckedFormat {
 public:
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval CheckedFormat(const S& s) : text_(s) {
    RequireFormatFits<kAllowWrap, A...>(text_);
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// True for the bytes that may stand between '%' and a directive's letter.
constexpr bool IsVerbModifier(char c) {
  return c == ' ' || c == '#' || c == '*' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The number of directives in format that take an argument ("%%" takes none,
// nor does an unfinished directive at the end). A directive is read as
// Format reads it, so the count is what Format will take, less one for each
// "*".
constexpr int CountVerbs(std::string_view format) {
  int count = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i++] != '%') continue;
    if (i < format.size() && format[i] == '%') {
      ++i;
      continue;
    }
    if (!ReadDirective(format, i).complete) break;
    ++count;
  }
  return count;
}

}  // namespace base
