// Times the login page matchers on hostile 1 MiB single-line pages.
//   cmake --build --preset bench --target hostile_pages && build/bench/hostile_pages
//   (or --preset windows: build/windows/hostile_pages.exe, run under Wine)
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "auth/patterns.h"

namespace {

// Builds large pages from a repeated unit and runs one auth matcher over each, printing the page
// size, whether it matched and the time taken. repeat appends whole units until size is reached,
// so a page can run slightly over: the 36-byte success prefix gives 29128 copies, 1048608 bytes.
// The unit must not be empty, or the loop would never end.
std::string repeat(std::string_view unit, size_t size = 1 << 20) {
  std::string s;
  while (s.size() < size) s += unit;
  return s;
}

void time(const char* name, const std::function<std::optional<std::string_view>(std::string_view)>& match,
          const std::string& page) {
  const auto start = std::chrono::steady_clock::now();
  // Only this call lies between the two clock readings; the page was built before time was
  // entered.
  const auto got = match(page);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%-34s %8zu bytes  %s  %7.3f ms\n", name, page.size(), got ? "match   " : "no match",
              static_cast<double>(us.count()) / 1000.0);
}

}  // namespace

int main() {
  const std::string ok = "window.external.user(\"login=auth,ok,";
  time("token: \\t<input  repeated", auth::matchStored, repeat("\t<input "));
  time("token: open value repeated", auth::matchStored, repeat("\t<input  name=\"_STORED_\" value=\""));
  // Only the last tag is completed, so a match has to come from the very end of the page.
  time("token: match at the end", auth::matchStored, repeat("\t<input ") + " name=\"_STORED_\" value=\"t\">");
  time("success: prefix repeated", auth::matchLaunchParams, repeat(ok));
  time("success: match at the end", auth::matchLaunchParams, repeat("x") + ok + "1,2\");");
  time("rejection: no prefix", auth::matchErrorMessage, repeat("a"));
}
