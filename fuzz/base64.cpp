// Base64: whatever decodes encodes back to text that decodes to the same
// bytes, and any bytes survive encoding and decoding.
#include "base/base64.h"
#include "fuzz/fuzz.h"

namespace fuzz {

std::vector<std::string> Seeds() {
  return {"aGVsbG8+d29ybGQ=", "QQ==", "QR==", "QUI=", "QUJD\r\nREVG\n", "=", "A===", "////", std::string("\0\xff\xfe", 3)};
}

void One(std::string_view data) {
  if (auto bytes = base::Base64Decode(data)) {
    auto back = base::Base64Decode(base::Base64Encode(*bytes));
    Check(back.has_value() && *back == *bytes, "decoded bytes do not survive a second round");
  }
  auto same = base::Base64Decode(base::Base64Encode(data));
  Check(same.has_value() && *same == data, "bytes do not survive encoding and decoding");
}

}  // namespace fuzz
