// Request addresses and the targets of redirects. The input is an address,
// a line feed, and a Location value. Whatever the parser accepts must come
// back the same when written out and parsed again: that text is what goes
// on the wire.
#include "fuzz/fuzz.h"
#include "net/internal/transport.h"

namespace fuzz {
namespace {

void CheckStable(const net::internal::Url& url, std::string_view what) {
  auto again = net::internal::ParseUrl(url.String());
  Check(again.has_value(), std::string(what) + " written out does not parse");
  Check(again->String() == url.String() && again->Origin() == url.Origin(), std::string(what) + " changed on a reparse");
  Check(url.PortNumber() > 0 && url.PortNumber() <= 65535, std::string(what) + " with an impossible port");
}

}  // namespace

std::vector<std::string> Seeds() {
  return {"https://account.example.invalid/oauth/ffxivarr/login/top?lng=en&rgn=1\n/oauth/login.send",
          "HTTPS://Gate.Example.invalid:8443/worldStatus/gate_status.json?lang=en#frag\n//other.invalid:1/x?y#z",
          "http://[::1]:81/dir/page?q=1\n../up/./next?x=1",
          "http://127.0.0.1:8080\n?only=query",
          "https://a.invalid/dir/\nhttp://b.invalid:99999/",
          "https://a.invalid/\nmailto:someone@example.invalid"};
}

void One(std::string_view data) {
  const size_t eol = data.find('\n');
  const std::string_view address = data.substr(0, eol);
  const std::string_view location = eol == std::string_view::npos ? std::string_view() : data.substr(eol + 1);
  auto base = net::internal::ParseUrl(address);
  if (!base) return;
  CheckStable(*base, "an address");
  auto next = net::internal::ResolveReference(*base, location);
  if (next) CheckStable(*next, "a redirect target");
}

}  // namespace fuzz
