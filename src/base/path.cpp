/*
 * Handles paths as plain text, without touching the file system, and answers questions about
 * Windows file names. CleanPath does the main work: it splits off the volume, resolves the
 * remaining elements on a stack and puts them together again. JoinPath and DirName hand their
 * results to it, while BaseName only cuts. The name checks further down work on single elements
 * and give the same answers on every platform.
 */
#include "base/path.h"

#include <array>
#include <vector>

#include "base/strings.h"
#include "base/utf.h"

namespace base {
namespace {

// Windows takes "/" as a separator too.
bool isSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The volume name: "C:" or "\\server\share" on Windows, empty natively.
size_t volumeLength(std::string_view p) {
  // Natively nothing counts as a volume, so "C:" is then an ordinary element.
  if constexpr (kPathSeparator != '\\') return 0;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSeparator(p[n])) ++n;
    // A share needs a non-empty name after the server: "\\server\" and "\\server\\x" have no
    // volume and are treated as rooted paths.
    if (n >= p.size() || n + 1 >= p.size() || isSeparator(p[n + 1])) return 0;
    ++n;
    while (n < p.size() && !isSeparator(p[n])) ++n;
    return n;
  }
  return 0;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const size_t volLen = volumeLength(path);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume) {
    if (isSeparator(c)) c = kPathSeparator;
  }
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // Only a share is complete by itself. A bare "C:" becomes "C:." and an empty path becomes ".".
    if (volLen > 1 && volume[1] != ':') return volume;  // UNC share
    return volume + ".";
  }
  const bool rooted = isSeparator(rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back the last real element. In "a/../../b" the first one removes "a", the
      // second finds nothing to remove and is kept, giving "../b". A kept ".." must not be popped
      // by the next one, or "../.." would shrink to nothing. In a rooted path the surplus is
      // dropped, since the root has no parent.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += kPathSeparator;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kPathSeparator;
    out += parts[k];
  }
  // Everything cancelled out, as in "a/..", and the result must still name a folder.
  if (out == volume) out += ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    // Doubled separators do no harm here, because CleanPath folds them: natively "/" and "games"
    // join as "//games" and come out as "/games".
    if (!joined.empty()) joined += kPathSeparator;
    joined += e;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t volLen = volumeLength(path);
  size_t i = path.size();
  while (i > volLen && !isSeparator(path[i - 1])) --i;
  // The cut keeps the trailing separator, so "/x" gives "/" and not ".". A path that itself ends
  // in a separator loses only that: "/a/b/" gives "/a/b".
  return CleanPath(path.substr(0, i));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  // The volume is measured after trailing separators are gone, so on Windows "C:\" shrinks to
  // "C:", leaves nothing and is reported as a lone separator.
  path = path.substr(volumeLength(path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return std::string(1, kPathSeparator);
  return std::string(path);
}

}  // namespace base

namespace base {
namespace {

// What a file system's upper-case table does to one letter, for the scripts
// version and folder names are written in.
uint32_t upperLetter(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // In these three blocks the small letter lies 0x20 above its capital: 0xe9 becomes 0xc9 and
  // 0x436 becomes 0x416. 0xf7 is the division sign, not a letter, and the final sigma is mapped
  // separately below.
  if ((c >= 0xe0 && c <= 0xfe && c != 0xf7) || (c >= 0x3b1 && c <= 0x3cb && c != 0x3c2) || (c >= 0x430 && c <= 0x44f)) {
    return c - 0x20;
  }
  if (c == 0xff) return 0x178;
  if (c == 0x3c2) return 0x3a3;  // final sigma
  if (c >= 0x450 && c <= 0x45f) return c - 0x50;
  if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17f) {
    // Latin Extended-A pairs: upper at the even code in 0x100..0x137 and
    // 0x14a..0x177, at the odd one in 0x139..0x148 and 0x179..0x17e.
    const bool evenUpper = (c < 0x138) || (c >= 0x14a && c < 0x178);
    if (evenUpper && (c & 1)) return c - 1;
    // For example 0x13a becomes 0x139. 0x178 is already a capital, the partner of 0xff above, and
    // must stay as it is.
    if (!evenUpper && !(c & 1) && c != 0x178) return c - 1;
  }
  return c;
}

}  // namespace

bool IsDeviceName(std::string_view element) {
  // Only the part before the first dot counts, less its trailing blanks: "con .txt" gives "con"
  // and "Aux.1.0" gives "Aux".
  const std::string_view stem = TrimRight(element.substr(0, element.find('.')), " ");
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view d : kPlain) {
    if (EqualFoldAscii(stem, d)) return true;
  }
  const std::string_view prefix = stem.substr(0, 3);
  // "lpt" without a digit is an ordinary name, and "com10" fails below because its remainder is
  // two bytes that match no superscript.
  if (stem.size() < 4 || !(EqualFoldAscii(prefix, "com") || EqualFoldAscii(prefix, "lpt"))) return false;
  const std::string_view digit = stem.substr(3);
  // COM0..COM9 and the superscripts one to three, which Windows counts too.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
         digit == "\xc2\xb3";
}

bool HasTrimmedEnd(std::string_view element) {
  return !element.empty() && (element.back() == '.' || element.back() == ' ');
}

bool SameFileName(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Rune x = DecodeRune(a, i);
    const Rune y = DecodeRune(b, j);
    // Bytes that are not UTF-8 name no letter: they compare as they are.
    if (x.invalid || y.invalid) {
      if (a.substr(i, x.size) != b.substr(j, y.size)) return false;
    } else if (upperLetter(x.code) != upperLetter(y.code)) {
      return false;
    }
    i += x.size;
    j += y.size;
  }
  // Both must be used up, otherwise "9.0-beta" would equal "9.0-beta2".
  return i == a.size() && j == b.size();
}

}  // namespace base
