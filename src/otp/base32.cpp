/*
 * Converts between bytes and Base32 text by passing bits through a 32-bit buffer: encoding takes
 * in 8 and gives out 5, decoding takes in 5 and gives out 8. In both, bits counts the low bits of
 * the buffer not yet given out; older ones above them are masked away or shifted off the top.
 */
#include "otp/base32.h"

#include <cstdint>

#include "base/strings.h"

namespace otp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kGroupChars = 8;  // eight characters carry five bytes

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string Base32Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 6 bytes give (6 + 4) / 5 * 8 = 16 characters.
  out.reserve((bytes.size() + 4) / 5 * kGroupChars);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 0x1F];
    }
  }
  // Left-over bits are filled with zeros on the right. For "f" (01100110) the loop gives 01100, M,
  // and the remaining 110 becomes 11000, Y; padding then makes it MY======.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
  while (out.size() % kGroupChars != 0) out += '=';
  return out;
}

base::Result<std::string> Base32Decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  size_t chars = 0;    // alphabet characters seen
  size_t padding = 0;  // "=" seen
  for (char c : text) {
    if (base::IsAsciiSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = valueOf(c);
    if (value < 0) return base::Fail("not Base32: only the letters A to Z and the digits 2 to 7 may appear");
    if (padding > 0) return base::Fail("not Base32: padding may only end it");
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    // At most 7 bits wait here, so 5 more complete one byte at most; the encoder can complete two
    // characters and needs a loop.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
    ++chars;
  }
  // A last group of 1, 3 or 6 characters holds no whole byte count.
  const size_t tail = chars % kGroupChars;
  if (tail == 1 || tail == 3 || tail == 6) return base::Fail("not Base32: its length cannot end a group");
  // A full last group takes no padding, and any other must be filled to exactly eight: 7
  // characters with two = make 9 and are refused.
  if (padding > 0 && (tail == 0 || (chars + padding) % kGroupChars != 0)) {
    return base::Fail("not Base32: wrong padding");
  }
  return out;
}

}  // namespace otp
