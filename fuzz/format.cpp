// The formatter: any format with any arguments, the verb count that the
// log's format check relies on, and the check that compiled calls pass. With
// exactly as many arguments as the formatter reads directives (and no "*",
// which takes one more), nothing may be missing or left over; the check
// accepts exactly what prints without a mark.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <deque>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "fuzz/fuzz.h"
#include "logx/logx.h"

namespace fuzz {

std::vector<std::string> Seeds() {
  // A format, then the bytes the arguments are made of.
  return {std::string("%s %d %v %q %x %08x %.200s %w %%\0abcdefghijklmnopqrstuvwxyz0123456789", 62),
          std::string("login start: user=%q region=%d\0\x01\x02\x03\x04\x05\x06\x07\x08", 39),
          std::string("%-8.3s|%+d|% x|%#x|%X|%t|%5.1v|%*d\0\x10\x20\x30\x40\x50\x60", 40),
          "%!d(MISSING) %", "%.%", "%08", "%.-%d %5.%d"};
}

// The directives as the formatter reads them, apart from its reader: after
// '%' (not "%%") the flags, a width (one "*" or digits), "." and a
// precision (the same), then any one byte as the verb. alike: no verb is a
// byte the log counts as a modifier, so the log reads every directive to
// the same end and counts as many.
struct ReadByHand {
  int directives = 0;
  bool alike = true;
};
ReadByHand formattedByHand(std::string_view f) {
  constexpr std::string_view kFlags = "-+# 0", kDigits = "0123456789", kModifiers = " #*+-.0123456789";
  size_t i = 0;
  const auto skipAll = [&](std::string_view set) {
    while (i < f.size() && set.find(f[i]) != std::string_view::npos) ++i;
  };
  const auto skipNumber = [&] {
    if (i < f.size() && f[i] == '*') {
      ++i;
    } else {
      skipAll(kDigits);
    }
  };
  ReadByHand read;
  while (i < f.size()) {
    if (f[i++] != '%') continue;
    if (i < f.size() && f[i] == '%') {
      ++i;
      continue;
    }
    skipAll(kFlags);
    skipNumber();
    if (i < f.size() && f[i] == '.') {
      ++i;
      skipNumber();
    }
    if (i == f.size()) break;
    read.alike = read.alike && kModifiers.find(f[i]) == std::string_view::npos;
    ++i;
    ++read.directives;
  }
  return read;
}

void One(std::string_view data) {
  FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const std::string format = in.ConsumeRandomLengthString(512);
  const int verbs = logx::countVerbs(format);
  const ReadByHand formatted = formattedByHand(format);
  Check(!formatted.alike || verbs == formatted.directives, "the log's count differs from the formatter's reading");
  Check(verbs >= 0 && static_cast<size_t>(verbs) <= format.size() / 2, "more verbs than the format can hold");

  std::deque<std::string> texts;
  std::deque<base::Error> errors;
  std::vector<base::Arg> args;
  for (int i = 0; i < verbs + in.ConsumeIntegralInRange(0, 1); ++i) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: args.emplace_back(texts.emplace_back(in.ConsumeRandomLengthString(64))); break;
      case 1: args.emplace_back(in.ConsumeIntegral<int64_t>()); break;
      case 2: args.emplace_back(in.ConsumeIntegral<uint64_t>()); break;
      case 3: args.emplace_back(in.ConsumeBool()); break;
      case 4: args.emplace_back(in.ConsumeFloatingPoint<double>()); break;
      case 5: args.emplace_back(errors.emplace_back(in.ConsumeRandomLengthString(32))); break;
      default: args.emplace_back(nullptr); break;
    }
  }
  const std::string out = base::Format(format, args);
  const base::Error err = base::ErrorfList(format, args);
  Check(err.Text() == out || format.find("%w") != std::string::npos || format.find('w') != std::string::npos,
        "an error's text differs from the same format's text");
  // Whether c stands in an argument's text.
  const auto inArgs = [&](char c) {
    const auto has = [c](std::string_view t) { return t.find(c) != std::string_view::npos; };
    return std::ranges::any_of(texts, has) ||
           std::ranges::any_of(errors, [&](const base::Error& e) { return has(e.Text()); });
  };
  // The marks open with "(": without one in the format or the texts, no
  // "(MISSING)" can be pieced together from them.
  const bool parenElsewhere = format.find('(') != std::string::npos || inArgs('(');
  if (static_cast<int>(args.size()) == formatted.directives && format.find('*') == std::string::npos &&
      !parenElsewhere) {
    Check(out.find("(MISSING)") == std::string::npos, "an argument counted but missing");
    Check(out.find("%!(EXTRA") == std::string::npos, "an argument counted but left over");
  }
  Check(base::ToValidUtf8(base::Quote(format)) == base::Quote(format), "a quoted text that is not valid UTF-8");

  // The check that compiled calls pass accepts exactly what prints without a
  // mark ("%!"); a "*" argument's range is left to the run, as BADWIDTH. Only
  // where no "%!" can come from the texts themselves.
  std::vector<base::Arg::Kind> kinds;
  for (const base::Arg& a : args) kinds.push_back(a.kind());
  if (format.find("%%") == std::string::npos && !inArgs('%')) {
    // Accepted: no mark but BADWIDTH. Refused: some mark.
    const auto agrees = [](bool fits, const std::string& text) {
      if (!fits) return text.find("%!") != std::string::npos;
      return base::ReplaceAll(text, "%!(BADWIDTH)", "").find("%!") == std::string::npos;
    };
    Check(agrees(base::CheckFormat(format, kinds, false) == base::FormatFault::kNone, out),
          "the format check and the text disagree");
    Check(agrees(base::CheckFormat(format, kinds, true) == base::FormatFault::kNone, err.Text()),
          "the format check and the error's text disagree");
  }
}

}  // namespace fuzz
