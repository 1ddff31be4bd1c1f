#include "zip/name.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "zip/reader.h"

namespace zip {
namespace {

// Win32 opens these as devices in any folder and with any extension
// ("nul.txt", "con .log"): writing one would hang on the console or vanish.
bool isDeviceName(std::string_view element) {
  const std::string_view stem = base::TrimRight(element.substr(0, element.find('.')), " ");
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view d : kPlain) {
    if (base::EqualFoldAscii(stem, d)) return true;
  }
  const std::string_view prefix = stem.substr(0, 3);
  if (stem.size() < 4 || !(base::EqualFoldAscii(prefix, "com") || base::EqualFoldAscii(prefix, "lpt"))) return false;
  const std::string_view digit = stem.substr(3);
  // COM0..COM9 and the superscripts one to three, which Windows counts too.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
         digit == "\xc2\xb3";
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
    if (isDeviceName(part)) return base::Fail(refused("zip: entry %q: %q is a device name", name, part));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace zip
