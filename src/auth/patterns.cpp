#include "auth/patterns.h"

#include <algorithm>

namespace auth {
namespace {

constexpr size_t npos = std::string_view::npos;

// Go's \s: ASCII white space but the vertical tab.
constexpr std::string_view kPatternSpace = "\t\n\f\r ";

size_t lineEnd(std::string_view page, size_t from) {
  const size_t e = page.find('\n', from);
  return e == npos ? page.size() : e;
}

// The last start of needle lying wholly inside [from, to), or npos.
size_t lastWithin(std::string_view page, std::string_view needle, size_t from, size_t to) {
  if (to < from || to - from < needle.size()) return npos;
  const size_t at = page.substr(from, to - from).rfind(needle);
  return at == npos ? npos : from + at;
}

// prefix (?P<g>.*) suffix: the leftmost prefix whose line still holds the
// suffix after it; greedy, so the group runs to the line's last suffix.
std::optional<std::string_view> matchBetween(std::string_view page, std::string_view prefix, std::string_view suffix) {
  size_t at = page.find(prefix);
  while (at != npos) {
    const size_t start = at + prefix.size();
    const size_t end = lineEnd(page, start);
    const size_t last = lastWithin(page, suffix, start, end);
    if (last != npos) return page.substr(start, last - start);
    // Every later prefix on this line fails the same way.
    at = end == page.size() ? npos : page.find(prefix, end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> matchLaunchParams(std::string_view page) {
  return matchBetween(page, "window.external.user(\"login=auth,ok,", "\");");
}

std::optional<std::string_view> matchErrorMessage(std::string_view page) {
  return matchBetween(page, "window.external.user(\"login=auth,ng,err,", "\");");
}

std::optional<std::string_view> matchStored(std::string_view page) {
  static constexpr std::string_view kOpen = "\t<", kInput = "input ", kName = " name=\"_STORED_\" value=\"",
                                    kClose = "\">";
  // Per line, the answer depends only on where "input " ends: the group is
  // fixed by the line's last kClose and the last kName before it.
  size_t cachedFrom = npos, cachedEnd = npos, cachedName = npos, cachedClose = npos;
  for (size_t at = page.find(kOpen); at != npos; at = page.find(kOpen, at + 1)) {
    size_t q = at + kOpen.size();
    q = std::min(page.find_first_not_of(kPatternSpace, q), page.size());
    if (page.substr(q, kInput.size()) != kInput) continue;
    q += kInput.size();
    if (cachedFrom == npos || q < cachedFrom || q > cachedEnd) {
      const size_t lineStart = page.rfind('\n', q - 1);
      cachedFrom = lineStart == npos ? 0 : lineStart + 1;
      cachedEnd = lineEnd(page, q);
      cachedClose = lastWithin(page, kClose, cachedFrom, cachedEnd);
      cachedName = cachedClose == npos ? npos : lastWithin(page, kName, cachedFrom, cachedClose);
    }
    if (cachedName != npos && cachedName >= q) {
      const size_t value = cachedName + kName.size();
      return page.substr(value, cachedClose - value);
    }
  }
  return std::nullopt;
}

}  // namespace auth
