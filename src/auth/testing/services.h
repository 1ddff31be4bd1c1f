// The game's services for tests: one loopback HTTP server answers every
// service path through a handler, the real HTTP adapter talks to it, and
// every request is recorded as the server saw it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/service.h"
#include "net/http.h"
#include "tests/support/http_server.h"

namespace authtest {

struct Seen {
  std::string method;
  std::string target;  // path and query, as sent
  net::Headers headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool noResponse = false;  // nothing comes back before the client gives up
  // Announced in place of the body's size: more than is sent cuts the answer.
  std::optional<int64_t> contentLength;
};

using Handler = std::function<Reply(const Seen&)>;

// Limits in place of 60 s and 5 s, so that "no response" ends soon; still
// long enough for a small exchange on a loaded machine, where one has taken
// about a second under Wine.
inline constexpr std::chrono::seconds kTestTimeout{5};
// For tests that move a large body and never stall: the service's own limit.
inline constexpr std::chrono::seconds kBulkTimeout = auth::kServiceTimeout;
inline constexpr std::chrono::seconds kNoResponseDelay{30};

inline const char* const kServicePaths[] = {
    "/Launcher/GetLauncherClientConfig",
    "/oauth/ffxivarr/login/top",
    "/oauth/ffxivarr/login/login.send",
    "/worldStatus/gate_status.json",
};

class Services {
 public:
  // extraPaths: more routes, such as a session registration's path.
  explicit Services(Handler handler, std::vector<std::string> extraPaths = {}) : handler_(std::move(handler)) {
    std::vector<std::string> paths(std::begin(kServicePaths), std::end(kServicePaths));
    paths.insert(paths.end(), extraPaths.begin(), extraPaths.end());
    for (const auto& path : paths) {
      for (const char* method : {"GET", "POST"}) {
        server_.Handle(method, path, [this](const testsupport::HttpRequest& r) { return answer(r); });
      }
    }
    server_.Start();
  }

  std::string Origin() const { return server_.Origin(); }

  std::unique_ptr<auth::Service> NewService(auth::Service::Clock now = std::chrono::system_clock::now,
                                           std::chrono::milliseconds limit = kTestTimeout) {
    const std::string o = Origin();
    auto newClient = [limit](net::ClientOptions options) {
      options.timeout = std::min<std::chrono::milliseconds>(options.timeout, limit);
      return net::NewClient(options);
    };
    return std::make_unique<auth::Service>(auth::Endpoints{o, o, o, o, o}, newClient, std::move(now));
  }

  // The requests whose target starts with prefix, in order of arrival.
  std::vector<Seen> Requests(std::string_view prefix = "") const {
    std::vector<Seen> out;
    for (const auto& r : server_.Requests()) {
      if (r.target.starts_with(prefix)) out.push_back(seen(r));
    }
    return out;
  }

 private:
  static Seen seen(const testsupport::HttpRequest& r) {
    Seen s{r.method, r.target, {}, r.body};
    for (const auto& [k, v] : r.headers) s.headers.Add(k, v);
    return s;
  }

  testsupport::HttpReply answer(const testsupport::HttpRequest& r) {
    const Reply reply = handler_(seen(r));
    testsupport::HttpReply out{
        .status = reply.status, .headers = reply.headers, .body = reply.body, .contentLength = reply.contentLength};
    if (reply.noResponse) out.delay = kNoResponseDelay;
    return out;
  }

  Handler handler_;
  testsupport::HttpServer server_;
};

}  // namespace authtest

// The package's tests live in namespace auth and name these plainly.
namespace auth {
using authtest::Reply;
using authtest::Seen;
using authtest::Services;
}  // namespace auth
