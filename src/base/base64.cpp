/*
 * Converts bytes to padded Base64 text and back. Both directions rest on kAlphabet: the encoder
 * indexes it with six-bit groups, and the decoder uses a table derived from it at compile time, so
 * they cannot disagree. Decoding skips line breaks and reports other bad input as an error with a
 * byte position, never as partial output.
 */
#include "base/base64.h"

#include <array>

#include "base/format.h"

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, with -1 for bytes outside the alphabet; zero cannot mark
// those, as it is the value of 'A'.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero. The single byte "A" (0x41) gives the groups 16 and 16,
    // hence "QQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  int have = 0;
  int padding = 0;
  size_t quantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    // Kept for the error after the loop: "QUJDRA" stops within its second group, so position 4 is
    // reported.
    if (have == 0) quantumStart = i;
    if (padding > 0 && c != '=') return Fail(Sprintf("illegal base64 data at input byte %d", i));
    if (c == '=') {
      // Padding may only complete the last quantum.
      if (have < 2) return Fail(Sprintf("illegal base64 data at input byte %d", i));
      ++padding;
      // Padding fills its place with zero bits; the padding count then decides whether one, two or
      // three bytes are written.
      quad[have++] = 0;
    } else {
      const int8_t v = kDecode[c];
      if (v < 0) return Fail(Sprintf("illegal base64 data at input byte %d", i));
      quad[have++] = static_cast<uint32_t>(v);
    }
    if (have == 4) {
      const uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out += static_cast<char>(v >> 16);
      if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
      if (padding < 1) out += static_cast<char>(v & 0xFF);
      have = 0;
      if (padding > 0) padding = 3;  // nothing may follow a padded quantum
    }
  }
  if (have != 0) return Fail(Sprintf("illegal base64 data at input byte %d", quantumStart));
  return out;
}

}  // namespace base
