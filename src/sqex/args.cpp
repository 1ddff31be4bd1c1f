/*
 * Builds the game's encrypted launch argument. BuildEncrypted joins the escaped pairs into one
 * plain text, encrypts it under a key spelled from the tick, turns the bytes into altered Base64
 * and frames that with the format version and a checksum character.
 */
#include "sqex/args.h"

#include <array>

#include "base/base64.h"
#include "base/format.h"
#include "sqex/cipher.h"

namespace sqex {
namespace {

constexpr std::string_view kChecksumAlphabet = "fX1pGtdS5CAP4_VL";
constexpr int kFormatVersion = 3;

// Starts as the identity, so a character without a replacement passes through unchanged.
constexpr std::array<char, 256> makeReplacements() {
  std::array<char, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i);
  table['+'] = '-';
  table['/'] = '_';
  table['='] = '*';
  return table;
}
constexpr std::array<char, 256> kReplacements = makeReplacements();

}  // namespace

std::string MangledSeBase64(std::string_view data) {
  std::string text = base::Base64Encode(data);
  for (char& c : text) c = kReplacements[static_cast<unsigned char>(c)];
  return text;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == ' ') out += ' ';
  }
  return out;
}

std::string BuildEncrypted(uint32_t tick, const std::vector<LaunchPair>& pairs) {
  std::string plain;
  // Every pair opens with a space, the first too: {"k", "v"} becomes " /k =v".
  for (const auto& [key, value] : pairs) {
    plain += " /";
    plain += escape(key);
    plain += " =";
    plain += escape(value);
  }
  // An eight-character key text is never empty, so New cannot fail here.
  const Blowfish cipher = *New(base::Sprintf("%08x", tick));
  // Bits 16 to 19 pick the character: 0x000A0000 gives index 10, "A".
  const char checksum = kChecksumAlphabet[(tick >> 16) & 0xF];
  return base::Sprintf("//**sqex%04d%s%s**//", kFormatVersion, MangledSeBase64(cipher.Encrypt(plain)),
                       std::string_view(&checksum, 1));
}

}  // namespace sqex
