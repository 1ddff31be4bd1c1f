/*
 * Builds a keyed Blowfish state and encrypts byte strings with it. New mixes the key into a copy
 * of the initial tables, then replaces all of them with the cipher's own output; Encrypt
 * afterwards only reads that state, block by block.
 */
#include "sqex/cipher.h"
#include "sqex/internal/cipher.h"

#include <algorithm>

namespace sqex {
namespace {

#include "sqex/cipher_tables.inc"

uint32_t loadLE(const char* b) {
  // Goes through unsigned char first, or a byte of 0x80 or above would smear ones over the higher
  // bits.
  const auto u = [b](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

void storeLE(char* b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
}

}  // namespace

Blowfish InitialState() {
  Blowfish bf;
  std::copy(std::begin(kInitP), std::end(kInitP), bf.p.begin());
  for (size_t j = 0; j < 4; ++j) std::copy(std::begin(kInitS[j]), std::end(kInitS[j]), bf.s[j].begin());
  return bf;
}

base::Result<Blowfish> New(std::string_view key) {
  // Must come before the loop below, which takes an index modulo the key's size.
  if (key.empty()) return base::Fail("sqex: empty key");
  Blowfish bf = InitialState();
  for (size_t i = 0; i < bf.p.size(); ++i) {
    uint32_t word = 0;
    for (size_t a = 0; a < 4; ++a) {
      // The game sign-extends each key byte: a byte of 0x80 or above sets
      // every higher bit of the word built so far.
      const auto b = static_cast<int32_t>(static_cast<int8_t>(key[(4 * i + a) % key.size()]));
      word = (word << 8) | static_cast<uint32_t>(b);
    }
    bf.p[i] ^= word;
  }
  // l and r carry on from the subkeys into the boxes without a reset, and each call already uses
  // the entries replaced before it, so the order of these loops is part of the result.
  uint32_t l = 0, r = 0;
  for (size_t i = 0; i < bf.p.size(); i += 2) {
    std::tie(l, r) = bf.encrypt(l, r);
    bf.p[i] = l;
    bf.p[i + 1] = r;
  }
  for (auto& box : bf.s) {
    for (size_t i = 0; i < box.size(); i += 2) {
      std::tie(l, r) = bf.encrypt(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  return bf;
}

uint32_t Blowfish::f(uint32_t x) const {
  return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

std::pair<uint32_t, uint32_t> Blowfish::encrypt(uint32_t l, uint32_t r) const {
  // Each pass does two rounds with the halves in exchanged roles, which saves the swap; the return
  // crosses them over once at the end.
  for (size_t i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= f(l) ^ p[i + 1];
    l ^= f(r);
  }
  return {r ^ p[17], l ^ p[16]};
}

std::string Blowfish::Encrypt(std::string_view data) const {
  std::string out(data);
  // Rounds up to whole blocks: 9 bytes become 16, 8 stay 8 and 0 stay 0.
  out.resize((data.size() + 7) / 8 * 8, '\0');
  for (size_t off = 0; off < out.size(); off += 8) {
    auto [l, r] = encrypt(loadLE(&out[off]), loadLE(&out[off + 4]));
    storeLE(&out[off], l);
    storeLE(&out[off + 4], r);
  }
  return out;
}

}  // namespace sqex
