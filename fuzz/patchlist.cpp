// The version service's pending patch list.
#include <algorithm>

#include "fuzz/fuzz.h"
#include "sqex/patchlist.h"

namespace fuzz {

// Besides rows of six and nine columns there is one of five, a list with no rows, and texts
// without the framing at all.
std::vector<std::string> Seeds() {
  const std::string head = "--Gd4D8JqSe5e3DgC\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Location: ffxivpatch/2b5cbc63/vercheck.dat\r\nX-Repository: ffxivneo/win32/release/boot\r\n\r\n";
  const std::string row = "21354\t98304\t1\t1\tH2024.05.01.0000.0001\thttp://patch.example.invalid/game/4e9a232b/H2024.05.01.0000.0001.patch\r\n";
  const std::string nine = "1\t2\t3\t4\tD2024.06.01.0000.0000\thash\t100\tsha1\thttp://patch.example.invalid/d.patch\n";
  const std::string tail = "\r\n--Gd4D8JqSe5e3DgC--\r\n";
  return {head + row + tail, head + row + row + "\r\n" + tail, head + nine + tail, head + "a\tb\tc\td\te\r\n" + tail,
          head + tail, "\n\n\n\n\n\n", "only\nfour\nlines\n"};
}

void One(std::string_view data) {
  auto entries = sqex::ParsePatchList(data);
  if (!entries) return;
  // One more than the line feeds, so text after the last one counts as a line. The first seed has
  // 8 line feeds, hence 9 lines and a bound of 2 rows. Testing for 7 lines first keeps the
  // unsigned subtraction from wrapping round to a huge bound.
  const size_t lines = static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1;
  Check(lines >= 7 && entries->size() <= lines - 7, "more rows than lines between the framing");
  for (const auto& e : *entries) {
    // The URL must appear in the input exactly as returned, so a parser that rewrote it would fail
    // here.
    Check(data.find(e.URL) != std::string_view::npos, "a URL that is not in the list");
    Check(e.URL.find('\t') == std::string::npos && e.VersionID.find('\t') == std::string::npos, "a tab inside a column");
  }
}

}  // namespace fuzz
