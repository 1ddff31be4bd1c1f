// Inside the HTTP client: the parsed address, and the one-exchange transport
// that each platform adapter implements. The shared client on top follows
// redirects, keeps the whole-request deadline and words the errors, so both
// adapters behave and fail the same way.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace net::internal {

using Clock = std::chrono::steady_clock;

struct Url {
  std::string scheme;        // "http" or "https", lower case
  std::string host;          // without brackets for an IPv6 literal
  std::string port;          // as written, empty when absent
  std::string pathAndQuery;  // at least "/", no fragment

  // scheme://host[:port]: the only part of an address an error may name.
  std::string Origin() const;
  std::string String() const { return Origin() + pathAndQuery; }
  bool Secure() const { return scheme == "https"; }
  int PortNumber() const;  // the explicit port or the scheme's default
};

base::Result<Url> ParseUrl(std::string_view text);
// The target of a Location header seen on a response for base.
base::Result<Url> ResolveReference(const Url& base, std::string_view location);

// The time by which an exchange's next bytes must arrive. The shared client
// owns it and moves it while a body is read (with a stall limit, every read
// that brings bytes moves it on); an adapter looks at it before each wait.
class Deadline {
 public:
  explicit Deadline(Clock::time_point at) : at_(at) {}
  Clock::time_point At() const { return at_; }
  void MoveTo(Clock::time_point at) { at_ = at; }

 private:
  Clock::time_point at_;
};

// One exchange, no redirects followed. Errors carry bare reasons ("connection
// refused"); a time-out wraps ErrTimeout and a body cut short wraps
// ErrTruncatedBody. The response's contentLength is filled in by the caller.
class Transport {
 public:
  virtual ~Transport() = default;
  // The body that comes back keeps deadline and waits no longer than it says
  // at the time of each read.
  virtual base::Result<Response> RoundTrip(const Request& request, const Url& url,
                                           std::shared_ptr<const Deadline> deadline) = 0;
};

// Settings of a transport beyond the product's defaults (the product sets none).
struct TransportOptions {
  // A PEM file whose authorities are trusted instead of the system's, so a
  // test can trust an authority of its own for its own requests only.
  // libcurl alone honours it: WinHTTP takes its roots from the system store,
  // and tests under Wine trust their authority in their prefix instead.
  std::string caFile;
};

// The platform's adapter (http_curl.cpp or http_winhttp.cpp).
std::unique_ptr<Transport> NewTransport(const TransportOptions& options = {});
// The shared client (redirects, deadline, error wording) over a given
// transport; NewClient uses the platform's.
std::unique_ptr<Client> NewClientWith(ClientOptions options, std::unique_ptr<Transport> transport);

// Milliseconds left until deadline, at least 1 (0 would mean "no limit" to
// both libraries).
long RemainingMs(Clock::time_point deadline);

}  // namespace net::internal
