// What the game service client speaks through: the service origins, the
// shared service client and the referer template, fetched once per Service.
// The process uses DefaultService(); tests make their own against a
// loopback server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "build_settings.h"
#include "net/http.h"

namespace auth {

// Origins ("https://host[:port]") of the outside services. Compiled in:
// nothing at run time redirects a login.
struct Endpoints {
  std::string account = build::kAccountOrigin;
  std::string gate = build::kGateOrigin;
  std::string version = build::kVersionOrigin;
  std::string webLauncher = build::kWebLauncherOrigin;
  std::string dalamud = build::kDalamudOrigin;
};

// The shared service client's limit: the whole request, redirects and body.
inline constexpr std::chrono::seconds kServiceTimeout{60};
// The launcher configuration's own client.
inline constexpr std::chrono::seconds kFrontierTimeout{5};

class Service {
 public:
  using ClientFactory = std::function<std::unique_ptr<net::Client>(net::ClientOptions)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Service(Endpoints endpoints = {}, ClientFactory newClient = net::NewClient,
                   Clock now = std::chrono::system_clock::now);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const Endpoints& endpoints() const { return endpoints_; }
  net::Client& client() { return *client_; }
  std::chrono::system_clock::time_point now() const { return now_(); }

  // The referer template: fetched on the first call, then fixed. Concurrent
  // first callers wait for the one fetch.
  const std::string& refererTemplate();

 private:
  friend std::string fetchFrontierTemplate(Service& service);

  Endpoints endpoints_;
  ClientFactory newClient_;
  Clock now_;
  std::unique_ptr<net::Client> client_;
  std::once_flag templateOnce_;
  std::string template_;
};

// The process's service: build-setting origins and the platform's client.
Service& DefaultService();

// The launcher configuration's frontierUrl, or the fallback template on the
// web launcher origin. Never fails.
std::string fetchFrontierTemplate(Service& service);
// The template with "{0}" -> "en_us" and "{1}" -> the UTC minute of now
// ("2024-05-01-13-07").
std::string expandReferer(std::string_view tmpl, std::chrono::system_clock::time_point now);
// The Referer of the gate query and the login top page.
std::string frontierReferer(Service& service);

}  // namespace auth
