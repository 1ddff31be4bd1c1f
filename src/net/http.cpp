// The parts of the HTTP client that both adapters share: headers, reading a
// body, addresses, redirects, the whole-request deadline and error texts.
#include "net/http.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "net/internal/transport.h"

namespace net {

// Runs one request through a Transport, hop by hop, until an answer is not a redirect to follow.
// Do parses the address and checks the headers, then loops: RoundTrip fetches an answer,
// ResolveReference works out where it points, RefusedRedirect may veto the step, and
// PrepareRedirect rewrites the request for the next hop. The final answer's body is wrapped in
// CheckedBody, which shares a movable Deadline with the transport, so time limits hold while the
// caller reads. ErrorWording travels along, so failures from the loop and from the body read alike
// and still wrap the sentinels defined here.
const base::Error ErrTimeout("timed out");
const base::Error ErrTruncatedBody("body ended");
const base::Error ErrCertificate("server certificate not accepted");

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, so each char passes through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Headers::Set(std::string_view name, std::string_view value) {
  auto it = std::ranges::find_if(list_, [&](const auto& h) { return base::EqualFoldAscii(h.first, name); });
  if (it == list_.end()) {
    list_.emplace_back(name, value);
    return;
  }
  // The first match is overwritten in place, so the header keeps its position in the list. Nothing
  // before it matches, so erase_if never shifts it, and the address comparison below stays valid
  // while later elements move.
  it->second = value;
  // Later duplicates of the same name go: Set leaves exactly one value.
  std::erase_if(list_, [&](const auto& h) { return &h != &*it && base::EqualFoldAscii(h.first, name); });
}

void Headers::Add(std::string_view name, std::string_view value) { list_.emplace_back(name, value); }

std::optional<std::string> Headers::Get(std::string_view name) const {
  // The scan runs in insertion order, so with duplicates from Add the earliest value wins.
  for (const auto& [n, v] : list_) {
    if (base::EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

// Grows the string by up to 64 KiB, reads straight into the new space, then shrinks to what
// arrived. With a cap of 100000 the first request is for 65536 bytes and, if that is filled, the
// second for 34464. A cap of 0 reads nothing.
base::Status Response::ReadAllInto(std::string& into, std::optional<size_t> cap) {
  constexpr size_t kChunk = 64 * 1024;
  if (!body) return {};
  size_t taken = 0;
  while (!cap || taken < *cap) {
    size_t want = cap ? std::min(kChunk, *cap - taken) : kChunk;
    size_t old = into.size();
    into.resize(old + want);
    auto n = body->Read(std::span<char>(into.data() + old, want));
    // Must run before the error return: otherwise the zero bytes added by the resize would pass
    // for body data.
    into.resize(old + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    taken += *n;
  }
  return {};
}

// Unlike ReadAllInto, an error here discards whatever had been read.
base::Result<std::string> Response::ReadAll(std::optional<size_t> cap) {
  std::string out;
  if (auto st = ReadAllInto(out, cap); !st) return std::unexpected(st.error());
  return out;
}

namespace internal {

std::string Url::Origin() const {
  std::string out = scheme + "://";
  // A host holding a colon is an IPv6 literal stored without brackets; they are put back so that
  // its colons are not taken for the port separator.
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  return out;
}

int Url::PortNumber() const {
  // An empty port means that the address named none, so the scheme decides. ParseUrl lets through
  // only 1 to 65535, which keeps stoi from throwing.
  if (port.empty()) return Secure() ? 443 : 80;
  return std::stoi(port);
}

namespace {

// A byte that cannot stand in an address as it goes on the request line.
bool HasControlOrSpace(std::string_view text) {
  // The parameter is unsigned char so that bytes from 0x80 up are not seen as negative and
  // rejected. CR and LF fall under the first test; in a request line they would end it early.
  return std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

base::Result<Url> ParseUrl(std::string_view text) {
  if (HasControlOrSpace(text)) return base::Fail("invalid request URL: control character or space");
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return base::Fail("invalid request URL: missing scheme");
  Url url;
  url.scheme = Lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") {
    return base::Fail(base::Sprintf("invalid request URL: unsupported scheme %q", url.scheme));
  }
  std::string_view rest = text.substr(colon + 3);
  // The fragment is cut before the search for "/" or "?", since it may contain either and is not
  // sent to a server.
  rest = rest.substr(0, rest.find('#'));
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    return base::Fail("invalid request URL: user information is not supported");
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("invalid request URL: bad IPv6 host");
    url.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::Fail("invalid request URL: bad IPv6 host");
      port = after.substr(1);
    }
    // Requiring a colon rejects a bracketed name such as "[abc]", which consists of hex digits
    // alone.
    const bool ipv6 = url.host.find(':') != std::string::npos && std::ranges::all_of(url.host, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!ipv6) return base::Fail("invalid request URL: bad IPv6 host");
  } else {
    // Splitting at the last colon leaves any earlier one in the host, where the check below
    // catches it: "a:b:80" yields host "a:b" and is refused.
    size_t c = authority.rfind(':');
    url.host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    // Only an IPv6 literal in brackets may hold these; a host that did would
    // be written out as another address than the one parsed.
    if (url.host.find_first_of(":[]") != std::string::npos) return base::Fail("invalid request URL: bad host");
  }
  if (url.host.empty()) return base::Fail("invalid request URL: missing host");
  if (!port.empty()) {
    // The length limit comes first, so stoi sees at most 99999 and cannot overflow. An empty port,
    // as in "host:", skips this block and counts as none given.
    bool digits = port.size() <= 5 && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535) {
      return base::Fail("invalid request URL: bad port");
    }
    url.port = port;
  }
  url.host = Lower(url.host);
  url.pathAndQuery = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return url;
}

// Turns a Location value into a full address. With a base path of "/a/b?x=1", "/c" gives "/c",
// "?y=2" gives "/a/b?y=2", and "c?y=2" gives "/a/c?y=2".
base::Result<Url> ResolveReference(const Url& base, std::string_view location) {
  // A relative reference is pasted into the next request line as it stands.
  if (HasControlOrSpace(location)) return base::Fail("invalid redirect location: control character or space");
  size_t schemeEnd = location.find(':');
  // A colon marks a scheme only when it comes before any delimiter: "a/b:c" is a relative path.
  // When no delimiter exists, npos is the largest value, so the colon still counts.
  size_t firstDelimiter = location.find_first_of("/?#");
  if (schemeEnd != std::string_view::npos && schemeEnd < firstDelimiter) return ParseUrl(location);
  if (location.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(location));
  Url url = base;
  std::string_view ref = location.substr(0, location.find('#'));
  // A reference that is only a fragment points at the same document, so the base comes back with
  // its query.
  if (ref.empty()) return url;
  std::string_view basePath = std::string_view(base.pathAndQuery).substr(0, base.pathAndQuery.find('?'));
  if (ref.starts_with('/')) {
    url.pathAndQuery = ref;
  } else if (ref.starts_with('?')) {
    url.pathAndQuery = std::string(basePath) + std::string(ref);
  } else {
    url.pathAndQuery = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(ref);
  }
  return url;
}

long RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast rounds down, so less than a millisecond left would become 0. The floor of 1 also
  // applies once the deadline has passed, so a caller has to test for expiry itself, as the curl
  // adapter does before each wait.
  return static_cast<long>(std::max<int64_t>(left, 1));
}

}  // namespace internal

namespace {

using internal::Clock;
using internal::Url;

std::string DurationText(std::chrono::milliseconds d) {
  // Whole seconds are shortened: 60000 ms reads "60s", while 1500 ms stays "1500ms".
  if (d.count() % 1000 == 0) return base::Sprintf("%ds", d.count() / 1000);
  return base::Sprintf("%dms", d.count());
}

std::optional<int64_t> AnnouncedLength(const Headers& headers) {
  // A chunked body's end is in its framing; a Content-Length beside it is void.
  if (headers.Get("Transfer-Encoding")) return std::nullopt;
  auto value = headers.Get("Content-Length");
  // Eighteen digits always fit in int64_t, so stoll cannot throw. A longer, empty or non-numeric
  // value is treated as no announcement.
  if (!value || value->empty() || value->size() > 18) return std::nullopt;
  if (!std::ranges::all_of(*value, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoll(*value);
}

bool HasNoBody(std::string_view method, int status) {
  // These answers may carry a Content-Length for a body that is not sent; holding them to it would
  // report a truncated body.
  return method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

// Words every error of one request the same way: the origin the caller asked
// for (never the path or query, which can carry a session identifier), then
// the reason. A failure at or past the deadline is the time-out.
class ErrorWording {
 public:
  ErrorWording(std::string origin, std::chrono::milliseconds limit, Clock::time_point deadline)
      : origin_(std::move(origin)), limit_(limit), deadline_(deadline) {}

  base::Error Reason(const base::Error& reason) const {
    // The clock is consulted too, because an adapter may report some other failure when time has
    // in fact run out.
    if (base::Is(reason, ErrTimeout) || Clock::now() >= deadline_) return TimedOut();
    return Plain(reason);
  }
  base::Error Plain(const base::Error& reason) const { return base::Errorf("request to %s: %w", origin_, reason); }
  base::Error TimedOut() const {
    return base::Errorf("request to %s: %w after %s", origin_, ErrTimeout, DurationText(limit_));
  }
  base::Error Stalled(std::chrono::milliseconds stall) const {
    return base::Errorf("request to %s: %w after %s without data", origin_, ErrTimeout, DurationText(stall));
  }
  base::Error Truncated(int64_t got, int64_t want) const {
    return base::Errorf("request to %s: %w after %d of %d bytes", origin_, ErrTruncatedBody, got, want);
  }
  base::Error Text(std::string_view reason) const {
    return base::Error(base::Sprintf("request to %s: %s", origin_, reason));
  }
  Clock::time_point deadline() const { return deadline_; }

 private:
  std::string origin_;
  std::chrono::milliseconds limit_;
  Clock::time_point deadline_;
};

// The body handed to the caller: keeps the deadline (the whole request's,
// or with a stall limit one that every arriving byte moves on), turns an
// early end into an error and words the adapter's errors.
class CheckedBody final : public Body {
 public:
  CheckedBody(std::unique_ptr<Body> inner, std::shared_ptr<internal::Deadline> deadline,
              std::optional<std::chrono::milliseconds> stallLimit, std::optional<int64_t> want, ErrorWording wording)
      : inner_(std::move(inner)),
        deadline_(std::move(deadline)),
        stallLimit_(stallLimit),
        want_(want),
        wording_(std::move(wording)) {
    // From here on the whole-request limit no longer applies. The transport holds the same
    // Deadline object, so its own waits follow the new time.
    if (stallLimit_) deadline_->MoveTo(Clock::now() + *stallLimit_);
  }

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (done_ || buffer.empty()) return 0;
    // Bytes past the announced length are not the body, whatever the
    // adapter hands on.
    if (want_ && got_ >= *want_) {
      done_ = true;
      return 0;
    }
    // Keeps the adapter from writing past the announced end: with 100 bytes announced and 90
    // delivered, a 64 KiB buffer is cut to 10.
    if (want_) buffer = buffer.first(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), *want_ - got_)));
    if (Clock::now() >= deadline_->At()) return Fail(TimedOut());
    auto n = inner_->Read(buffer);
    if (!n) {
      // Tested before the time-out, so an early end that the adapter reports keeps its byte counts
      // even if the deadline has just passed.
      if (want_ && base::Is(n.error(), ErrTruncatedBody)) return Fail(wording_.Truncated(got_, *want_));
      if (base::Is(n.error(), ErrTimeout) || Clock::now() >= deadline_->At()) return Fail(TimedOut());
      return Fail(wording_.Plain(n.error()));
    }
    if (*n == 0) {
      // An adapter may see a clean end although bytes are still owed; this makes it the same
      // truncation error.
      if (want_ && got_ < *want_) return Fail(wording_.Truncated(got_, *want_));
      done_ = true;
      return 0;
    }
    got_ += static_cast<int64_t>(*n);
    if (stallLimit_) deadline_->MoveTo(Clock::now() + *stallLimit_);
    return *n;
  }

 private:
  base::Error TimedOut() const { return stallLimit_ ? wording_.Stalled(*stallLimit_) : wording_.TimedOut(); }

  std::unexpected<base::Error> Fail(base::Error err) {
    // Since inner_ is released next, this flag is what keeps a later Read from using a null
    // pointer. The error is therefore reported once, and further reads return 0.
    done_ = true;
    inner_.reset();  // closes the connection at once
    return std::unexpected(std::move(err));
  }

  std::unique_ptr<Body> inner_;
  std::shared_ptr<internal::Deadline> deadline_;
  std::optional<std::chrono::milliseconds> stallLimit_;
  // Unset when no length was announced or the answer has no body; the end is then wherever the
  // adapter says it is.
  std::optional<int64_t> want_;
  ErrorWording wording_;
  int64_t got_ = 0;
  bool done_ = false;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool ValidHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  }
  // A line break in a value would begin another header line, and a NUL would cut the line short
  // where it is passed as a C string.
  return std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool KeepsBody(int status) { return status == 307 || status == 308; }

// A redirect that would weaken the request: from https to plain http, or a
// request body (a login form) resent to another origin.
std::optional<std::string> RefusedRedirect(const Request& hop, int status, const Url& from, const Url& to) {
  if (from.Secure() && !to.Secure()) return "refused a redirect from https to http";
  if (KeepsBody(status) && !hop.body.empty() && from.Origin() != to.Origin()) {
    return base::Sprintf("refused to send the request body on to %s", to.Origin());
  }
  return std::nullopt;
}

// How the next hop of a redirect differs from the request that got it.
void PrepareRedirect(Request& next, int status, const Url& from, const Url& to) {
  // A POST answered with 302 goes on as a GET without its body; 307 and 308 repeat the method and
  // body unchanged.
  bool dropBody = (status == 301 || status == 302 || status == 303) && next.method != "GET" && next.method != "HEAD";
  if (dropBody) {
    next.method = "GET";
    next.body.clear();
  }
  // Credentials and a fixed Host belong to the host they were set for.
  bool otherHost = from.host != to.host;
  Headers kept;
  for (const auto& [n, v] : next.headers.List()) {
    const auto is = [&](std::string_view name) { return base::EqualFoldAscii(n, name); };
    // These headers described the body that was just dropped.
    if (dropBody && (is("Content-Type") || is("Content-Length"))) continue;
    if (otherHost && (is("Authorization") || is("Cookie") || is("Host"))) continue;
    kept.Add(n, v);
  }
  next.headers = std::move(kept);
}

class RedirectingClient final : public Client {
 public:
  RedirectingClient(ClientOptions options, std::unique_ptr<internal::Transport> transport)
      : options_(options), transport_(std::move(transport)) {}

  // Each request's state lives in locals. Headers are checked once, up front, because later hops
  // only remove some of them.
  base::Result<Response> Do(const Request& request) override {
    auto url = internal::ParseUrl(request.url);
    if (!url) return std::unexpected(url.error());
    for (const auto& [name, value] : request.headers.List()) {
      if (!ValidHeader(name, value)) return base::Fail(base::Sprintf("invalid request header %q", name));
    }
    const ErrorWording wording(url->Origin(), options_.timeout, Clock::now() + options_.timeout);
    Request hop = request;
    Url target = *url;
    for (int redirects = 0;;) {
      if (Clock::now() >= wording.deadline()) return std::unexpected(wording.TimedOut());
      // Each hop gets its own object set to the same end time, so redirects do not extend the
      // limit.
      auto deadline = std::make_shared<internal::Deadline>(wording.deadline());
      auto response = transport_->RoundTrip(hop, target, deadline);
      if (!response) return std::unexpected(wording.Reason(response.error()));
      auto location = response->headers.Get("Location");
      // An empty Location names no other place: following it would repeat
      // the request (a posted login form each time) up to the limit.
      if (!IsRedirect(response->status) || !location || location->empty()) {
        response->contentLength = AnnouncedLength(response->headers);
        // Only the check on the body drops the length; the response still shows the announced one,
        // which is what a HEAD caller wants.
        auto want = HasNoBody(hop.method, response->status) ? std::nullopt : response->contentLength;
        response->body = std::make_unique<CheckedBody>(std::move(response->body), std::move(deadline),
                                                       options_.stallLimit, want, wording);
        return response;
      }
      // With a limit of 10, nine redirects are followed and the tenth answer ends the request.
      if (++redirects >= options_.maxRedirects) {
        return std::unexpected(wording.Text(base::Sprintf("stopped after %d redirects", redirects)));
      }
      auto next = internal::ResolveReference(target, *location);
      if (!next) return std::unexpected(wording.Text("redirect to an unusable address"));
      // Has to come before PrepareRedirect, while hop still holds the method and body that the
      // answer was given to.
      if (auto refused = RefusedRedirect(hop, response->status, target, *next)) {
        return std::unexpected(wording.Text(*refused));
      }
      PrepareRedirect(hop, response->status, target, *next);
      hop.url = next->String();
      target = *next;
    }
  }

 private:
  const ClientOptions options_;
  std::unique_ptr<internal::Transport> transport_;
};

}  // namespace

// Takes the transport from outside and owns it, so the redirect and deadline logic can run over
// any implementation.
std::unique_ptr<Client> internal::NewClientWith(ClientOptions options, std::unique_ptr<Transport> transport) {
  return std::make_unique<RedirectingClient>(options, std::move(transport));
}

std::unique_ptr<Client> NewClient(ClientOptions options) {
  return internal::NewClientWith(options, internal::NewTransport());
}

}  // namespace net
