/*
 * Byte-level text helpers: replacing, splitting, trimming, number parsing, and hexadecimal and
 * percent coding. None of them depends on the locale, since letters and digits are tested by
 * explicit ASCII ranges. The functions that cut text return views into their argument, so the
 * caller must keep that text alive; those that build text return a new string or append to the
 * caller's. PercentEncode gets its digits from AppendHex.
 */
#include "base/strings.h"

#include <algorithm>
#include <cassert>

namespace base {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would be found at 0 each time and remove nothing, so the loop would not end.
  assert(!from.empty());
  std::string out;
  for (;;) {
    const size_t at = text.find(from);
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += to;
    // Scanning goes on behind the match, so inserted text is not searched again: replacing "aa" by
    // "b" in "aaa" gives "ba".
    text.remove_prefix(at + from.size());
  }
}

std::optional<int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // The negative side reaches one further, to 9223372036854775808.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so magnitude cannot overflow. With the positive limit and
    // 922337203685477580 read so far, a 7 still passes, but an 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negating while unsigned keeps the lowest value, whose magnitude has no positive int64_t, well
  // defined.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::string MaskIdentifier(std::string_view id) {
  constexpr size_t kShown = 4;
  if (id.size() <= kShown) return std::string(id);
  return std::string(id.substr(0, kShown)) + "***";
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t at = text.find(sep);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

void AppendHex(std::string& out, std::string_view bytes, HexDigits digits) {
  const char* table = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The bytes must be unsigned: a negative char would index outside the table. 0xbc gives entries
  // 11 and 12, "bc".
  for (unsigned char c : bytes) {
    out += table[c >> 4];
    out += table[c & 15];
  }
}

std::string HexLower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHex(out, bytes);
  return out;
}

std::string PercentEncode(std::string_view s, PercentSpace space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else if (c == ' ' && space == PercentSpace::kPlus) {
      out += '+';
    } else {
      out += '%';
      AppendHex(out, s.substr(i, 1), HexDigits::kUpper);
    }
  }
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, PercentSpace space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && space == PercentSpace::kPlus) {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      // A "%" needs two more bytes, checked before they are read. "%4" leaves 2 and fails.
      if (s.size() - i < 3) return std::nullopt;
      const int high = hexValue(s[i + 1]);
      const int low = hexValue(s[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    }
  }
  return out;
}

std::string_view TrimRight(std::string_view s, std::string_view set) {
  const size_t last = s.find_last_not_of(set);
  // No byte outside set was found, so the text is empty or consists of set alone.
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string_view Trim(std::string_view s, std::string_view set) {
  s = TrimRight(s, set);
  const size_t first = s.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

}  // namespace base
