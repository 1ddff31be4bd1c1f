/*
 * Compares the formatter's output with fixed texts, then follows the cause chains that Errorf
 * builds. Calls through Sprintf and Errorf must pass the compile-time check before they can run,
 * so rows that expect marks for missing, surplus or unsuitable arguments go through atRunTime,
 * which calls Format directly. Out-of-range "*" widths can stay with Sprintf, because the
 * compile-time check looks at the kind of a "*" argument and not at its value.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

struct Case {
  const char* name;
  std::string got;
  std::string want;
};

// A format known only at run time: Format marks what does not fit.
std::string atRunTime(std::string_view format, std::vector<Arg> args) { return Format(format, args); }

// In the "q controls" row the length 8 keeps the trailing NUL, where a bare literal would end. The
// no-break space row splits its literal before "b", as \xa0b would be read as a single hex escape.
TEST(Format, EveryVerb) {
  const Error err("boom");
  // Expected texts are what Go's fmt.Sprintf prints for the same call.
  const std::vector<Case> cases = {
      {"s", Sprintf("a=%s", "x y"), "a=x y"},
      {"d negative", Sprintf("%d|%d", -42, 7u), "-42|7"},
      {"v kinds", Sprintf("%v %v %v %v %v", true, false, 12, "t", err), "true false 12 t boom"},
      {"v nil", Sprintf("%v", nullptr), "<nil>"},
      {"v float", Sprintf("%v %v %v %v %v %v %v", 100.0, 0.1, 1e6, 123456789.0, 0.00001, -2.5, 1.0 / 3),
       "100 0.1 1e+06 1.23456789e+08 1e-05 -2.5 0.3333333333333333"},
      {"q quotes and backslash", Sprintf("%q", R"(say "hi" \o/)"), R"("say \"hi\" \\o/")"},
      {"q controls", Sprintf("%q", std::string("a\nb\tc\x01\x7f\0", 8)), R"("a\nb\tc\x01\x7f\x00")"},
      {"q non-ASCII kept", Sprintf("%q", "Grüße 日本"), "\"Grüße 日本\""},
      {"q invalid byte and C1", Sprintf("%q", "\xff\xc2\x85"), R"("\xff\u0085")"},
      {"q no-break space", Sprintf("%q", "a\xc2\xa0" "b"), R"("a\u00a0b")"},
      {"q error", Sprintf("%q", err), R"("boom")"},
      {"x int", Sprintf("%x %X %x", 255, 255, -255), "ff FF -ff"},
      {"x bytes", Sprintf("%x", std::string("\x01\xab", 2)), "01ab"},
      {"08x", Sprintf("%08x", 0x1234abu), "001234ab"},
      {"08x wide", Sprintf("%08x", 0x123456789ULL), "123456789"},
      {"precision counts characters", Sprintf("%.3s|", "äöüß"), "äöü|"},
      {"precision 200", Sprintf("%.200s", std::string(300, 'a')), std::string(200, 'a')},
      {"width", Sprintf("[%5s][%-4d][%05d]", "ab", 7, -3), "[   ab][7   ][-0003]"},
      {"percent", Sprintf("100%% sure"), "100% sure"},
      {"missing", atRunTime("%s and %d", {"one"}), "one and %!d(MISSING)"},
      {"surplus", atRunTime("x=%d", {1, "two", 3}), "x=1%!(EXTRA string=two, int=3)"},
      {"wrong kind", atRunTime("%d %s", {"abc", 5}), "%!d(string=abc) %!s(int=5)"},
      {"no verb", atRunTime("tail %", {}), "tail %!(NOVERB)"},
      {"w outside Errorf", atRunTime("%w", {err}), "%!w(error=boom)"},
      {"star width", Sprintf("[%*d]", 4, 7), "[   7]"},
      {"star width negative", Sprintf("[%*d]", -3, 7), "[7  ]"},
      // A width beyond a million would only ask for that much padding.
      {"star width too large", Sprintf("[%*d]", 2000000000, 7), "[%!(BADWIDTH)7]"},
      {"star width most negative", Sprintf("[%*d]", INT64_MIN, 7), "[%!(BADWIDTH)7]"},
      {"precision pads digits", Sprintf("%.5d|%.3x", -42, 255), "-00042|0ff"},
      {"star width unsigned", Sprintf("[%*d]", uint64_t{1} << 63, 7), "[%!(BADWIDTH)7]"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing row by its name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Format, LargestPrecisionPadsDigits) {
  // A million is the largest precision the formatter takes without lowering it.
  const std::string got = Sprintf("%.1000000d", 7);
  EXPECT_EQ(got.size(), 1000000u);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of a million
  // characters.
  EXPECT_TRUE(got == std::string(999999, '0') + "7");
}

TEST(Errorf, WrapsTheCauseAndFindsSentinels) {
  const Error sentinel("unsupported game version");
  const Error inner = Errorf("hooks: %w", sentinel);
  // outer holds a copy of inner, which holds a copy of sentinel. Copies share their identity, so
  // Is() finds both further down.
  const Error outer = Errorf("provision: %w", inner);
  EXPECT_EQ(outer.Text(), "provision: hooks: unsupported game version");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(outer, Error("unsupported game version"))) << "same text, other error";
  const Error plain = Errorf("no wrap: %v", sentinel);
  EXPECT_EQ(plain.Text(), "no wrap: unsupported game version");
  EXPECT_FALSE(Is(plain, sentinel)) << "%v keeps only the text";
  EXPECT_EQ(plain.Unwrap(), nullptr);
}

}  // namespace
}  // namespace base
