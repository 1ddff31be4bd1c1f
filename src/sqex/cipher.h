// The game's Blowfish variant: standard 16-round Blowfish, except that key
// bytes are sign-extended while the subkeys are built and each 4-byte half
// of a block is little-endian. The game client decodes with exactly this.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sqex {

class Blowfish {
 public:
  // ECB over a zero-padded copy of data (the input is left untouched).
  std::string Encrypt(std::string_view data) const;

 private:
  friend Blowfish InitialState();
  friend base::Result<Blowfish> New(std::string_view key);
  friend struct BlowfishInternals;

  std::pair<uint32_t, uint32_t> encrypt(uint32_t left, uint32_t right) const;
  uint32_t f(uint32_t x) const;

  std::array<uint32_t, 18> p;
  std::array<std::array<uint32_t, 256>, 4> s;
};

// Fails with "sqex: empty key" for an empty key.
base::Result<Blowfish> New(std::string_view key);

}  // namespace sqex
