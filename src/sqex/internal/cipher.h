// Inside the cipher: the unkeyed state and a keyed state's parts, for the
// known-answer tests.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "sqex/cipher.h"

namespace sqex {

// The unkeyed state: the fractional hex digits of pi.
Blowfish InitialState();

struct BlowfishInternals {
  static const std::array<uint32_t, 18>& p(const Blowfish& bf) { return bf.p; }
  static const std::array<std::array<uint32_t, 256>, 4>& s(const Blowfish& bf) { return bf.s; }
  static std::pair<uint32_t, uint32_t> encrypt(const Blowfish& bf, uint32_t left, uint32_t right) {
    return bf.encrypt(left, right);
  }
};

}  // namespace sqex
