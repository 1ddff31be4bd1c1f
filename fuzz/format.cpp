// The formatter: any format with any arguments, and the verb count that the
// log's format check relies on. With exactly as many arguments as counted
// (and no "*", which takes one more), nothing may be missing or left over.
#include <fuzzer/FuzzedDataProvider.h>

#include <deque>

#include "base/format.h"
#include "base/utf.h"
#include "fuzz/fuzz.h"
#include "logx/internal.h"

namespace fuzz {

std::vector<std::string> Seeds() {
  // A format, then the bytes the arguments are made of.
  return {std::string("%s %d %v %q %x %08x %.200s %w %%\0abcdefghijklmnopqrstuvwxyz0123456789", 62),
          std::string("login start: user=%q region=%d\0\x01\x02\x03\x04\x05\x06\x07\x08", 39),
          std::string("%-8.3s|%+d|% x|%#x|%X|%t|%5.1v|%*d\0\x10\x20\x30\x40\x50\x60", 40),
          "%!d(MISSING) %", "%.%", "%08"};
}

void One(std::string_view data) {
  FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const std::string format = in.ConsumeRandomLengthString(512);
  const int verbs = base::CountVerbs(format);
  Check(logx::countVerbs(format) == verbs, "the log's count differs from the formatter's");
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
  if (static_cast<int>(args.size()) == verbs && format.find('*') == std::string::npos &&
      data.find("MISSING") == std::string_view::npos && data.find("EXTRA") == std::string_view::npos) {
    Check(out.find("(MISSING)") == std::string::npos, "an argument counted but missing");
    Check(out.find("%!(EXTRA") == std::string::npos, "an argument counted but left over");
  }
  Check(base::ToValidUtf8(base::Quote(format)) == base::Quote(format), "a quoted text that is not valid UTF-8");
}

}  // namespace fuzz
