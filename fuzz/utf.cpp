// UTF-8 and UTF-16: the input read both as UTF-8 and as UTF-16 code units.
#include "base/utf.h"
#include "fuzz/fuzz.h"

namespace fuzz {

std::vector<std::string> Seeds() {
  // The last seed carries its length because it contains NUL bytes.
  return {"plain ascii", "P\xc3\xa4sswort \xe2\x82\xac \xf0\x9f\x8e\xae", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80",
          "\xf0\x9f\x8e", std::string("\x3d\xd8\x00\xde\x00\xd8\x41\x00", 8)};
}

void One(std::string_view data) {
  // Repairing text that is already valid must change nothing, so the checks below use ToValidUtf8
  // as their test of validity.
  const std::string valid = base::ToValidUtf8(data);
  Check(base::ToValidUtf8(valid) == valid, "repaired text is not valid");
  const std::string round = base::Utf16ToUtf8(base::Utf8ToUtf16(data));
  Check(base::ToValidUtf8(round) == round, "text through UTF-16 is not valid UTF-8");
  Check(base::RuneCount(round) == base::RuneCount(data), "characters lost or gained through UTF-16");
  if (valid == data) Check(round == data, "valid text changed through UTF-16");
  Check(base::Utf8ToUtf16Z(data).has_value() == (data.find('\0') == std::string_view::npos), "a NUL let through or a text refused");

  // Two bytes make one unit, low byte first: 3d d8 becomes 0xD83D. An odd last byte is dropped.
  // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended over the other
  // half of the unit.
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) | static_cast<unsigned char>(data[2 * i + 1]) << 8);
  }
  const std::string narrow = base::Utf16ToUtf8(units);
  Check(base::ToValidUtf8(narrow) == narrow, "UTF-16 gave invalid UTF-8");
  const std::u16string back = base::Utf8ToUtf16(narrow);
  // i walks the original units and j the returned ones. They stay in step because a lone surrogate
  // is replaced by 0xFFFD, which is also one unit.
  size_t j = 0;
  for (size_t i = 0; i < units.size(); ++i, ++j) {
    Check(j < back.size(), "UTF-16 units lost");
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                      units[i + 1] <= 0xDFFF;
    if (pair) {
      // When j is the last unit, back[j + 1] is the string's terminating zero, which is a legal
      // read and fails the comparison.
      Check(back[j] == units[i] && back[j + 1] == units[i + 1], "a surrogate pair changed");
      ++i, ++j;
    } else if (units[i] >= 0xD800 && units[i] <= 0xDFFF) {
      Check(back[j] == 0xFFFD, "a lone surrogate kept");
    } else {
      Check(back[j] == units[i], "a unit changed");
    }
  }
  Check(j == back.size(), "UTF-16 units gained");
}

}  // namespace fuzz
