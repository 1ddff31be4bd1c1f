// Little-endian fields read one after another from a record in memory.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zip::internal {

class ByteReader {
 public:
  ByteReader(const unsigned char* data, size_t size) : p_(data), left_(size) {}
  explicit ByteReader(std::string_view s) : ByteReader(reinterpret_cast<const unsigned char*>(s.data()), s.size()) {}

  size_t Left() const { return left_; }

  // Each call needs its bytes to be there: callers check Left() first, or
  // know the record's fixed length.
  uint16_t U16() {
    const unsigned char* p = take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    return lo | (static_cast<uint64_t>(U32()) << 32);
  }
  std::string_view Bytes(size_t n) { return {reinterpret_cast<const char*>(take(n)), n}; }
  void Skip(size_t n) { take(n); }

 private:
  const unsigned char* take(size_t n) {
    assert(n <= left_);
    const unsigned char* p = p_;
    p_ += n;
    left_ -= n;
    return p;
  }

  const unsigned char* p_;
  size_t left_;
};

}  // namespace zip::internal
