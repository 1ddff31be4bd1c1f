// UTF-8 inside the program, UTF-16 at the Windows interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct Rune {
  uint32_t code;  // U+FFFD when invalid
  size_t size;    // bytes taken: 1 for an invalid byte
  bool invalid;
};

// Decodes the UTF-8 sequence at s[pos] (pos < s.size()); overlong forms,
// surrogates and values past U+10FFFF are invalid, one byte at a time.
Rune DecodeRune(std::string_view s, size_t pos);
size_t RuneCount(std::string_view s);
void AppendUtf8(std::string& out, uint32_t code);

// Each run of bytes that are not valid UTF-8 becomes one U+FFFD.
std::string ToValidUtf8(std::string_view s);

// Invalid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// For texts that must be NUL-terminated at the Windows interface: a text
// holding a zero character is refused.
Result<std::u16string> Utf8ToUtf16Z(std::string_view s);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

#ifdef _WIN32
std::wstring Widen(std::string_view s);
Result<std::wstring> WidenZ(std::string_view s);
std::string Narrow(std::wstring_view s);
#endif

}  // namespace base
