/*
 * Decodes, repairs and converts text between UTF-8 and UTF-16, keeping no state between calls. The
 * UTF-8 readers step through their input by the size DecodeRune returns, which is at least 1, so
 * their loops end on malformed input too. Broken sequences turn into U+FFFD instead of an error;
 * only a NUL character makes the Z variants fail. The Windows wrappers reuse the UTF-16 functions
 * and copy unit by unit, as wchar_t has 16 bits there.
 */
#include "base/utf.h"

namespace base {

Rune DecodeRune(std::string_view s, size_t pos) {
  constexpr Rune bad{0xFFFD, 1, true};
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, false};
  size_t need;
  uint32_t code;
  uint32_t min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, code = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, code = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, code = c0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // pos + need is the index of the last byte: E6 97 at position 4 of a 6-byte text needs index 6,
  // so it is cut off.
  if (pos + need >= s.size()) return bad;
  for (size_t i = 1; i <= need; ++i) {
    const unsigned char ci = b(i);
    if ((ci & 0xC0) != 0x80) return bad;
    code = (code << 6) | (ci & 0x3F);
  }
  // The bit pattern alone lets E0 80 80 (code 0, below 0x800) and ED A0 80 (0xD800) through.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return bad;
  return {code, need + 1, false};
}

// Counts each invalid byte separately, while ToValidUtf8 merges a run of them.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); pos += DecodeRune(s, pos).size) ++n;
  return n;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inBadRun = false;
  for (size_t pos = 0; pos < s.size();) {
    const Rune r = DecodeRune(s, pos);
    if (r.invalid) {
      if (!inBadRun) out += "\xEF\xBF\xBD";
      inBadRun = true;
    } else {
      out += s.substr(pos, r.size);
      inBadRun = false;
    }
    pos += r.size;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const Rune r = DecodeRune(s, pos);
    pos += r.size;
    if (r.code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const uint32_t v = r.code - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(r.code);
    }
  }
  return out;
}

Result<std::u16string> Utf8ToUtf16Z(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return Fail("text contains a NUL character");
  return Utf8ToUtf16(s);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate without a low one after it falls to the next branch, and the unit that
    // follows is read on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

#ifdef _WIN32
std::wstring Widen(std::string_view s) {
  const std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}
Result<std::wstring> WidenZ(std::string_view s) {
  auto u = Utf8ToUtf16Z(s);
  if (!u) return Fail(u.error());
  return std::wstring(u->begin(), u->end());
}
std::string Narrow(std::wstring_view s) {
  return Utf16ToUtf8(std::u16string(s.begin(), s.end()));
}
#endif

}  // namespace base
