#include "zip/name.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "zip/reader.h"

namespace zip {
namespace {

// An element of the form of the short (8.3) names made for long ones:
// "PROGRA~1" or "BIGFI~12.BIN" on Windows, "LONG~K2F" or "AB~~~K2F" under
// Wine. On a volume that has them it may open another entry's file, behind
// any comparison of names. What marks one is the tail after the last tilde;
// whatever comes before it ("~ABCDE~1", "A~B~CD~1", Wine's padding) was
// taken from the long name.
bool isShortNameAlias(std::string_view element) {
  const size_t dot = element.find('.');
  const std::string_view stem = element.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view extension = element.substr(dot + 1);
    if (extension.size() > 3 || extension.find('.') != std::string_view::npos) return false;
  }
  const size_t tilde = stem.rfind('~');
  if (stem.size() > 8 || tilde == std::string_view::npos || tilde == 0 || tilde + 1 == stem.size()) return false;
  return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(tilde + 1), stem.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

template <class... Args>
base::Error refused(base::FormatString<Args...> format, const Args&... args) {
  return base::Error(base::Sprintf(format, args...), ErrInsecurePath);
}

}  // namespace

base::Result<std::string> TargetName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return base::Fail(refused("zip: entry %q: a name holding a NUL character is refused", name));
  }
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.starts_with("//")) return base::Fail(refused("zip: entry %q: a network path is refused", name));

  // Rooted lexical clean: a ".." at the root stays at the root.
  std::vector<std::string_view> parts;
  std::string_view rest(slashed);
  while (!rest.empty()) {
    const size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  std::string out;
  for (std::string_view part : parts) {
    if (part.find(':') != std::string_view::npos) {
      return base::Fail(refused("zip: entry %q: a drive or stream name is refused", name));
    }
    if (base::IsDeviceName(part)) return base::Fail(refused("zip: entry %q: %q is a device name", name, part));
    // Windows drops trailing dots and spaces when it resolves a path, so
    // "trail." would land as "trail", beside or over another entry's file.
    // Kept as written they would make files that most programs cannot open;
    // such names are refused instead, the same on every platform.
    if (part.ends_with('.') || part.ends_with(' ')) {
      return base::Fail(refused("zip: entry %q: %q ends in a dot or a space", name, part));
    }
    if (isShortNameAlias(part)) {
      return base::Fail(refused("zip: entry %q: %q has the form of a short name, which may stand for another file",
                                name, part));
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string SameFileKey(std::string_view target) {
  // Stands for any character whose case Windows might fold onto another.
  constexpr char kAnyCase = '\x01';
  std::string key;
  key.reserve(target.size());
  for (size_t at = 0; at < target.size();) {
    const base::Rune r = base::DecodeRune(target, at);
    at += r.size;
    // Invalid bytes become U+FFFD one by one on the way to UTF-16, so they
    // too stand for one character each.
    if (r.invalid || r.code >= 0x80) {
      key += kAnyCase;
      continue;
    }
    char c = static_cast<char>(r.code);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Their case partners outside ASCII: dotless i, dotted capital I, the
    // Kelvin sign and the long s.
    if (c == 'i' || c == 'k' || c == 's') c = kAnyCase;
    key += c;
  }
  return key;
}

}  // namespace zip
