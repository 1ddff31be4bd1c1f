// The HTTP client port: one small interface, two adapters (WinHTTP on
// Windows, libcurl natively) that behave the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace net {

// Ordered header list; Set replaces an earlier value of the same name
// (names compare without regard to letter case).
class Headers {
 public:
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  // The first value of name, or nullopt.
  std::optional<std::string> Get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& List() const { return list_; }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

// The body of a response, read in chunks. Read returns 0 at the end.
class Body {
 public:
  virtual ~Body() = default;
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::optional<int64_t> contentLength;  // as announced, when it was
  std::unique_ptr<Body> body;

  // Reads the rest of the body. With a cap, reading stops after cap bytes
  // (the rest is left unread): the caller decides whether that is an error.
  base::Result<std::string> ReadAll(std::optional<size_t> cap = std::nullopt);
  // The same, appending to into; what was read before an error stays there
  // (for callers that use a partial body).
  base::Status ReadAllInto(std::string& into, std::optional<size_t> cap = std::nullopt);
};

// Sentinels found (with base::Is) in the errors of Do and of Body::Read.
extern const base::Error ErrTimeout;        // the whole-request limit passed
extern const base::Error ErrTruncatedBody;  // fewer bytes than Content-Length announced
extern const base::Error ErrCertificate;    // the server's certificate was refused

struct ClientOptions {
  // The whole request: connect, redirects and reading the body.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // When set, timeout covers the request up to the answer's headers only,
  // and reading the body fails only when no byte arrives for this long: a
  // large download over a slow link ends when it stalls, not while it
  // progresses.
  std::optional<std::chrono::milliseconds> stallLimit;
  // The tenth redirect answer ends the request with an error.
  int maxRedirects = 10;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<Response> Do(const Request& request) = 0;
};

// The platform's adapter. No cookie store, no proxy or certificate settings
// of its own (the system's roots verify certificates), redirects followed,
// bodies passed through undecoded when the caller set Accept-Encoding.
std::unique_ptr<Client> NewClient(ClientOptions options = {});

}  // namespace net
