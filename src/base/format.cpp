/*
 * Turns a Go-style format and a list of typed arguments into text. Format and ErrorfList both run
 * formatImpl, which scans the format from left to right, reads each directive into a Spec and
 * hands it with the next argument to formatOne; that builds a body by verb and kind, and pad fits
 * it to the width. Arguments are taken strictly in order, and what does not fit becomes a mark in
 * the text, not a failure. ReadDirective reads the same grammar for the compile-time check, so the
 * two must change together.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/utf.h"

namespace base {
namespace {

// The largest width or precision taken (Go's limit too).
constexpr int kMaxWidth = 1000000;

// A width or precision of -1 means none was given. That differs from a precision of 0, which cuts
// text to nothing.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int precision = -1;
};

// The width is compared with the RuneCount of the body, not its bytes. An unset width of -1 is
// below any length, so the body then goes out as it is.
void pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
  const int length = static_cast<int>(RuneCount(body));
  if (spec.width <= length) {
    out += body;
    return;
  }
  const size_t fill = static_cast<size_t>(spec.width - length);
  // Tested before the zero flag, so "-" wins over "0" in whichever order the two were written.
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && numeric && spec.precision < 0) {
    // Zeros go after the sign.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    // For -3 under %05d the body "-3" needs three more characters: "-", then "000", then "3" give
    // "-0003".
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Takes the sign apart from the magnitude, so that the whole range of both int64_t and uint64_t
// fits. The callers use bases 10 and 16, whose digits fit easily in the buffer.
std::string integerText(bool negative, uint64_t magnitude, int base, bool upper, const Spec& spec) {
  char digits[72];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude, base);
  std::string body(digits, end);
  if (upper) {
    for (char& c : body) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (spec.precision >= 0) {
    // An explicit precision of 0 prints the value 0 as no digits at all.
    if (spec.precision == 0 && magnitude == 0) body.clear();
    if (static_cast<int>(body.size()) < spec.precision) body.insert(0, spec.precision - body.size(), '0');
  }
  // The prefix and sign are added after the zero filling, so the precision counts digits only: -42
  // under %.5d becomes "00042" and then "-00042".
  if (spec.sharp && base == 16) body.insert(0, upper ? "0X" : "0x");
  if (negative) {
    body.insert(body.begin(), '-');
  } else if (spec.plus) {
    body.insert(body.begin(), '+');
  } else if (spec.space) {
    body.insert(body.begin(), ' ');
  }
  return body;
}

std::string hexBytes(std::string_view bytes, bool upper, const Spec& spec) {
  // The precision limits the input bytes, not the hex digits: %.1x of the bytes 01 ab prints "01".
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < bytes.size()) bytes = bytes.substr(0, spec.precision);
  std::string body;
  if (spec.sharp && !bytes.empty()) body += upper ? "0X" : "0x";
  AppendHex(body, bytes, upper ? HexDigits::kUpper : HexDigits::kLower);
  return body;
}

// Go's %v for a float: the fewest digits that read back as the same value,
// in exponent form when the exponent is below -4 or at least 6. (The
// standard library's shortest form, std::to_chars for double, would bring
// about 170 KB of tables into the Windows program for the rare float.)
std::string floatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[40];
  // Tries ever more significant digits until the text reads back as the same double. Seventeen are
  // enough for any finite double, so the loop ends there without needing the comparison.
  int digits = 1;
  for (;; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
    if (digits >= 17 || std::strtod(buf, nullptr) == value) break;
  }
  // The exponent is read from the printed text, so it already includes any carry from rounding.
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  if (exponent < -4 || exponent >= 6) return buf;
  // The digits left after the point are digits - 1 - exponent: -2.5 has two digits and exponent 0,
  // so one decimal. For 100.0 the sum is 1 - 1 - 2 = -2, which is raised to 0 and prints "100".
  std::snprintf(buf, sizeof buf, "%.*f", std::max(digits - 1 - exponent, 0), value);
  return buf;
}

// Steps over whole decoded characters, so a cut does not land inside a multi-byte one. A negative
// precision means no limit.
std::string truncateRunes(std::string_view s, int precision) {
  if (precision < 0) return std::string(s);
  size_t pos = 0;
  for (int n = 0; n < precision && pos < s.size(); ++n) pos += DecodeRune(s, pos).size;
  return std::string(s.substr(0, pos));
}

// The plain form (%v) of an argument.
std::string plain(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kString: return std::string(a.str());
    // Subtracting in unsigned arithmetic gives the right magnitude even for INT64_MIN, whose
    // negation would overflow int64_t.
    case Arg::Kind::kInt: return integerText(a.i() < 0, a.i() < 0 ? 0 - static_cast<uint64_t>(a.i()) : a.i(), 10, false, {});
    case Arg::Kind::kUint: return integerText(false, a.u(), 10, false, {});
    // Arg keeps a bool in its signed integer field, hence i().
    case Arg::Kind::kBool: return a.i() ? "true" : "false";
    case Arg::Kind::kFloat: return floatText(a.f());
    case Arg::Kind::kError: return a.err()->Text();
    case Arg::Kind::kNil: return "<nil>";
  }
  return {};
}

std::string badVerb(char verb, const Arg& a) {
  std::string out = "%!";
  out += verb;
  out += '(';
  // A nil has no separate type and value to show, so its mark is "%!d(<nil>)" rather than
  // "type=value".
  if (a.kind() == Arg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += a.TypeName();
    out += '=';
    out += plain(a);
  }
  out += ')';
  return out;
}

void formatOne(std::string& out, char verb, const Spec& spec, const Arg& a, bool allowWrap) {
  using K = Arg::Kind;
  const K k = a.kind();
  // VerbTakes is also what the compile-time check asks. Past this point the kind suits the verb,
  // so the cases below don't test it again; a verb added there needs a case here too, or it prints
  // nothing.
  if (!VerbTakes(verb, k, allowWrap)) {
    out += badVerb(verb, a);
    return;
  }
  const bool isText = k == K::kString || k == K::kError;
  const bool isInt = k == K::kInt || k == K::kUint;
  auto intBody = [&](int base, bool upper) {
    if (k == K::kInt) {
      const int64_t v = a.i();
      return integerText(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), base, upper, spec);
    }
    return integerText(false, a.u(), base, upper, spec);
  };
  switch (verb) {
    // %w prints just as %v does; formatImpl has already noted the error to wrap.
    case 'w':
    case 'v':
      if (isInt) {
        pad(out, intBody(10, false), spec, true);
      } else if (k == K::kFloat) {
        pad(out, floatText(a.f()), spec, true);
      } else {
        // A precision shortens strings and error texts but leaves a bool or nil whole.
        pad(out, isText ? truncateRunes(plain(a), spec.precision) : plain(a), spec, false);
      }
      return;
    case 's': pad(out, truncateRunes(plain(a), spec.precision), spec, false); return;
    // Cut first, quoted next, padded last: the precision counts characters of the source text,
    // while the width includes the quotes and escapes.
    case 'q': pad(out, Quote(truncateRunes(plain(a), spec.precision)), spec, false); return;
    case 'd': pad(out, intBody(10, false), spec, true); return;
    case 'x':
    case 'X':
      if (isInt) {
        pad(out, intBody(16, verb == 'X'), spec, true);
      } else {
        pad(out, hexBytes(plain(a), verb == 'X', spec), spec, false);
      }
      return;
    case 't': pad(out, plain(a), spec, false); return;
  }
}

// On return *wrapped points at the Error behind an argument, not at a copy, so it must be used
// while that Error lives.
std::string formatImpl(std::string_view format, std::span<const Arg> args, bool allowWrap, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      out += format.substr(i, j - i);
      i = j;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == '#') spec.sharp = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = !spec.minus;
      else break;
    }
    // Reads one optional width or precision and leaves target alone when neither digits nor "*"
    // follow.
    auto number = [&](int& target) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        // As in Go, a width or precision beyond a million is refused: it
        // would only ask for that many bytes of padding.
        const Arg* a = next < args.size() ? &args[next] : nullptr;
        // The range is tested on the 64-bit value before the cast, so a huge number can't wrap
        // into a plausible int.
        if (a != nullptr && a->kind() == Arg::Kind::kInt && a->i() >= -kMaxWidth && a->i() <= kMaxWidth) {
          target = static_cast<int>(a->i());
        } else if (a != nullptr && a->kind() == Arg::Kind::kUint && a->u() <= static_cast<uint64_t>(kMaxWidth)) {
          target = static_cast<int>(a->u());
        } else {
          out += next < args.size() ? "%!(BADWIDTH)" : "%!(MISSING)";
        }
        // Moves on even when the value was refused, so the verb still gets its own argument:
        // 2000000000 and 7 under %*d print the mark and then 7. This can take next past
        // args.size(), so later tests must use < or >=, not equality.
        ++next;
        if (target < 0) {
          spec.minus = true;
          target = -target;
        }
        return;
      }
      int value = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        // Capping after each digit also keeps the next multiplication by ten within int.
        if (value > kMaxWidth) value = kMaxWidth;
        ++i;
      }
      if (value >= 0) target = value;
    };
    number(spec.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits counts as precision 0.
      spec.precision = 0;
      number(spec.precision);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[i++];
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    // Only the first %w that meets an error sets the cause; later ones just print their text.
    if (verb == 'w' && allowWrap && a.kind() == Arg::Kind::kError && wrapped != nullptr && *wrapped == nullptr) {
      *wrapped = a.err();
    }
    formatOne(out, verb, spec, a, allowWrap);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      if (args[k].kind() == Arg::Kind::kNil) {
        out += "<nil>";
      } else {
        out += args[k].TypeName();
        out += '=';
        out += plain(args[k]);
      }
    }
    out += ')';
  }
  return out;
}

// Lists what to escape, so a code point outside these ranges counts as printable.
bool isPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r >= 0x80 && r <= 0xa0) return false;  // C1 controls and the no-break space
  if (r == 0xad) return false;                // soft hyphen
  if (r >= 0x2000 && r <= 0x200f) return false;  // spaces and format marks
  if (r >= 0x2028 && r <= 0x202f) return false;
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r == 0x3000 || r == 0xfeff || r == 0x1680 || r == 0x180e) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  // The mask ignores the plane, so this matches the last two code points of each one, such as
  // U+FFFF and U+1FFFE.
  if ((r & 0xfffe) == 0xfffe) return false;  // non-characters
  if (r >= 0xe000 && r <= 0xf8ff) return false;   // private use
  if (r >= 0xf0000) return false;                  // private use planes
  if (r >= 0xe0000 && r <= 0xe007f) return false;  // tags
  return true;
}

}  // namespace

std::string_view Arg::TypeName() const {
  switch (kind_) {
    case Kind::kString: return "string";
    case Kind::kInt: return "int";
    case Kind::kUint: return "uint";
    case Kind::kBool: return "bool";
    case Kind::kFloat: return "float64";
    case Kind::kError: return "error";
    case Kind::kNil: return "<nil>";
  }
  return "?";
}

std::string Format(std::string_view format, std::span<const Arg> args) {
  return formatImpl(format, args, false, nullptr);
}

Error ErrorfList(std::string_view format, std::span<const Arg> args) {
  const Error* wrapped = nullptr;
  std::string text = formatImpl(format, args, true, &wrapped);
  // The Error constructor takes its own copy of the cause, so the result outlives args, and the
  // copy keeps the identity that Is() compares.
  if (wrapped != nullptr) return Error(std::move(text), *wrapped);
  return Error(std::move(text));
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t pos = 0;
  while (pos < s.size()) {
    const Rune r = DecodeRune(s, pos);
    if (r.invalid) {
      out += "\\x";
      AppendHex(out, s.substr(pos, 1));
      pos += 1;
      continue;
    }
    const uint32_t c = r.code;
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (isPrintable(c)) {
          out += s.substr(pos, r.size);
        } else if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          AppendHex(out, s.substr(pos, 1));
        } else if (c < 0x10000) {
          // Backslash, "u", four digits and the closing NUL take 7 bytes.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          // Eight digits here, so 11 bytes with the NUL.
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
          out += buf;
        }
    }
    pos += r.size;
  }
  out += '"';
  return out;
}

}  // namespace base
