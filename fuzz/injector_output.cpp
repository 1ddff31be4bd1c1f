// The injector's standard output as readInjectorOutput sees it: arbitrary
// bytes arriving in arbitrary pieces, possibly ending in a broken read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "dalamud/internal/launch.h"
#include "fuzz/fuzz.h"
#include "logx/logx.h"

namespace fuzz {
namespace {

// Each 0x01 in "long" inputs stands for this many bytes of one line, so that
// lines around the length limit cost the fuzzer a few bytes, not 64 KiB.
constexpr size_t kFiller = 16 * 1024;

// Checks every "[dalamud]" line as it is written: the reader logs only
// whole, trimmed, non-empty lines of bounded length.
class LineCheck final : public logx::Writer {
 public:
  base::Result<size_t> Write(std::string_view bytes) override {
    if (bytes.starts_with("[dalamud] ")) {
      Check(bytes.ends_with('\n'), "a log line without its end");
      std::string_view line = bytes.substr(10, bytes.size() - 11);
      Check(!line.empty(), "an empty line logged");
      Check(line.find('\n') == std::string_view::npos, "two lines logged as one");
      Check(line.size() <= dalamud::kMaxInjectorLine, "a line longer than the limit logged");
      auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
      Check(!space(line.front()) && !space(line.back()), "an untrimmed line logged");
    }
    return bytes.size();
  }
};

}  // namespace

std::vector<std::string> Seeds() {
  // Layout: one byte of options (bit 0: expand 0x01, bit 1: the last read
  // fails), then pieces, each a length byte and its bytes.
  auto pieces = [](char options, std::initializer_list<std::string_view> parts) {
    std::string s(1, options);
    for (std::string_view p : parts) s += static_cast<char>(p.size()) + std::string(p);
    return s;
  };
  return {pieces(0, {"{\"pid\":4242}\n", "later line\n", "last"}),
          pieces(0, {"\r\n\n  {\"pi", "d\":7}\r", "\n first ", "later \r\n\r\n", "x"}),
          pieces(2, {"{\"pid\":3}\nok\npart"}),
          pieces(0, {"{\"pid\":-1}\n{\"pid\":5}\n"}),
          pieces(0, {"{\"pid\":0}\n", "{\"pid\":9}"}),
          pieces(0, {"{\"pid\":2147483648}\n"}),
          pieces(0, {"{\"pid\":1e3,\"pid\":4}\n"}),
          pieces(0, {"not json\n{\"pid\":5}\n"}),
          pieces(1, {"{\"pid\":1}\n\x01\x01\x01\x01\n", "next\n"}),
          pieces(1, {"{\"pid\":1}\n\x01\x01\x01\x01", "b\nnot read\n"}),
          pieces(1, {"\x01\x01\x01\x01\x01\n{\"pid\":6}\n"})};
}

void One(std::string_view data) {
  static const bool sinkAdded = (logx::AddSink(std::make_shared<LineCheck>()), true);
  (void)sinkAdded;
  const uint8_t options = data.empty() ? 0 : static_cast<uint8_t>(data[0]);
  std::vector<std::string> pieces;
  for (std::string_view rest = data.substr(std::min<size_t>(1, data.size())); !rest.empty();) {
    const size_t length = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
    std::string piece(rest.substr(1, length));
    rest.remove_prefix(1 + length);
    if (options & 1) {
      std::string expanded;
      for (char c : piece) {
        if (c == '\x01') expanded.append(kFiller, 'a');
        else expanded.push_back(c);
      }
      piece = std::move(expanded);
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  const bool failsAtEnd = options & 2;

  size_t next = 0;
  size_t offset = 0;
  bool ended = false;
  const dalamud::ReadFn read = [&](std::span<char> buf) -> base::Result<size_t> {
    Check(!ended, "a read after the stream ended");
    Check(!buf.empty(), "a read into no room");
    if (next == pieces.size()) {
      ended = true;
      if (failsAtEnd) return base::Fail("read stdout: broken");
      return size_t{0};
    }
    const std::string& piece = pieces[next];
    const size_t n = std::min(buf.size(), piece.size() - offset);
    std::memcpy(buf.data(), piece.data() + offset, n);
    offset += n;
    if (offset == piece.size()) ++next, offset = 0;
    return n;
  };
  base::OnePlace<int> pids;
  dalamud::readInjectorOutput(read, pids);
  Check(ended, "the stream not read to its end");
  const std::optional<int> pid = pids.TryTake();
  Check(!pid || *pid > 0, "a process number that is not positive");
  Check(!pids.Put(1), "the queue left open");
}

}  // namespace fuzz
