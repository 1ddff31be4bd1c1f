// A scripted stand-in for the services: a handler answers each request, and
// every request is recorded as the server would see it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/service.h"
#include "net/http.h"

namespace authtest {

struct Seen {
  std::string method;
  std::string target;  // path and query
  net::Headers headers;
  std::string body;
};

// With noResponse set the client returns an error and the other fields are not used; a default
// Reply is an empty 200.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool noResponse = false;  // the connection fails
};

using Handler = std::function<Reply(const Seen&)>;

class StringBody : public net::Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    // Hands out what is left, as much as fits: 5 bytes through a buffer of 4 come as 4, then 1,
    // then 0 from there on.
    const size_t n = std::min(buffer.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// All services on one origin; the handler tells them apart by path.
class FakeServices {
 public:
  // A name under .invalid never resolves, so a request that went out for real would fail instead
  // of reaching a server.
  static constexpr const char* kOrigin = "http://services.kestrune.invalid:8080";

  explicit FakeServices(Handler handler) : handler_(std::move(handler)) {}

  auth::Endpoints endpoints() const { return {kOrigin, kOrigin, kOrigin, kOrigin, kOrigin}; }

  // The factory keeps this pointer, so the object must outlive the Service made here. It drops the
  // client options: timeouts have no effect on these clients.
  std::unique_ptr<auth::Service> NewService(auth::Service::Clock now = std::chrono::system_clock::now) {
    return std::make_unique<auth::Service>(
        endpoints(), [this](net::ClientOptions) { return std::make_unique<Client>(this); }, std::move(now));
  }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The requests whose target starts with prefix.
  std::vector<Seen> Requests(std::string_view prefix) {
    std::vector<Seen> out;
    // Goes through the locking overload and filters its copy; holding mu_ here as well would
    // deadlock, since std::mutex is not recursive.
    for (auto& s : Requests()) {
      if (s.target.starts_with(prefix)) out.push_back(s);
    }
    return out;
  }

 private:
  class Client : public net::Client {
   public:
    explicit Client(FakeServices* owner) : owner_(owner) {}
    base::Result<net::Response> Do(const net::Request& r) override {
      const std::string_view origin = kOrigin;
      if (!r.url.starts_with(origin)) return base::Fail("fake: unexpected host in " + r.url);
      Seen seen{r.method, r.url.substr(origin.size()), r.headers, r.body};
      Reply reply;
      {
        // Only the recording is locked. The handler runs after the lock is released, so it may
        // call Requests() itself, but requests from several threads can have it running more than
        // once at a time. A request is recorded even when its reply is noResponse.
        std::lock_guard lock(owner_->mu_);
        owner_->seen_.push_back(seen);
      }
      reply = owner_->handler_(seen);
      if (reply.noResponse) return base::Fail("fake: connection refused");
      net::Response out;
      out.status = reply.status;
      for (auto& [k, v] : reply.headers) out.headers.Add(k, v);
      out.body = std::make_unique<StringBody>(reply.body);
      return out;
    }

   private:
    FakeServices* owner_;
  };

  Handler handler_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace authtest
