#include "sys/process.h"

namespace sys {
void AppendQuotedArgument(std::string& out, std::string_view arg, Quotes quotes) {
  if (quotes == Quotes::kWhenNeeded && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

std::string BuildCommandLine(std::string_view program, std::span<const std::string> args) {
  std::string line;
  // The program name is read up to the next quote with no escapes at all;
  // a path cannot hold a quote.
  if (program.find_first_of(" \t") != std::string_view::npos || program.empty()) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const std::string& a : args) {
    line += ' ';
    AppendQuotedArgument(line, a);
  }
  return line;
}

}  // namespace sys
