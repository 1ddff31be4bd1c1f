// Small text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// text with every occurrence of from (not empty) replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// A decimal integer: an optional sign, then digits, nothing else (no blanks);
// nullopt when the text is not one or does not fit in 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view s);

// An identifier as log lines and dumps show it: unchanged up to four bytes,
// otherwise its first four bytes followed by "***".
std::string MaskIdentifier(std::string_view id);

// text cut at every sep: n separators give n + 1 fields, empty ones too.
std::vector<std::string_view> Split(std::string_view text, char sep);

// Equal but for the case of ASCII letters; other bytes compare as they are.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Appends bytes in hexadecimal, two digits a byte.
enum class HexDigits { kLower, kUpper };
void AppendHex(std::string& out, std::string_view bytes, HexDigits digits = HexDigits::kLower);
std::string HexLower(std::string_view bytes);

// s with every byte other than A-Z a-z 0-9 - _ . ~ as "%XX" (upper-case
// digits); with kPlus a blank becomes "+", as in form encoding.
enum class PercentSpace { kEncoded, kPlus };
std::string PercentEncode(std::string_view s, PercentSpace space = PercentSpace::kEncoded);
// The bytes such a text stands for: every "%XX" (hexadecimal digits of
// either case) one byte, and with kPlus every "+" a blank. nullopt when a
// "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view s, PercentSpace space = PercentSpace::kEncoded);

// White space as ASCII knows it.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
constexpr bool IsAsciiSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }
// s without the bytes of set at its end, or at both ends.
std::string_view TrimRight(std::string_view s, std::string_view set);
std::string_view Trim(std::string_view s, std::string_view set);

}  // namespace base
