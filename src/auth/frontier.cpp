/*
 * Works out the Referer sent with login page and gate status requests. A Service asks for the
 * address template once, at its first use, and keeps what it gets, the built-in fallback included,
 * so a failed fetch is not tried again. Each request then has the placeholders filled in anew,
 * with the language and the current minute.
 */
#include <chrono>

#include "auth/request.h"
#include "auth/service.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/json_read.h"

namespace auth {
namespace {

constexpr std::string_view kLauncherConfigPath = "/Launcher/GetLauncherClientConfig";
constexpr std::string_view kFallbackPath = "/v740/index.html?rc_lang={0}&time={1}";
// The game's web launcher takes its page language in this form, whatever
// the game language is.
constexpr std::string_view kRefererLanguage = "en_us";

std::optional<std::string> frontierUrlFrom(std::string_view body) {
  auto doc = base::ParseJson(body);
  if (!doc || !base::RequireObject(*doc)) return std::nullopt;
  auto url = base::ReadString(*doc, "frontierUrl");
  if (!url || url->empty()) return std::nullopt;
  // It becomes a header value: a line break there would add headers.
  for (unsigned char c : *url) {
    // c is unsigned for this test: as a signed char, the bytes of a non-ASCII character would be
    // negative and count as control characters.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return *url;
}

}  // namespace

Service::Service(Endpoints endpoints, ClientFactory newClient, Clock now)
    : endpoints_(std::move(endpoints)), newClient_(std::move(newClient)), now_(std::move(now)) {
  net::ClientOptions options;
  options.timeout = build::RequestLimit(kServiceTimeout, build::kServiceLimitMs);
  // The parameter newClient has been moved from by now, so the member is called. It is kept
  // because fetchFrontierTemplate makes a second client with a timeout of its own.
  client_ = newClient_(options);
}

const std::string& Service::refererTemplate() {
  // Callers on other threads wait here for the first one's fetch. That fetch must not ask for the
  // template itself, or it would wait on its own call_once.
  std::call_once(templateOnce_, [this] { template_ = fetchFrontierTemplate(*this); });
  return template_;
}

Service& DefaultService() {
  static Service service;
  return service;
}

std::string fetchFrontierTemplate(Service& service) {
  const std::string fallback = service.endpoints().webLauncher + std::string(kFallbackPath);
  net::ClientOptions options;
  options.timeout = kFrontierTimeout;
  const std::unique_ptr<net::Client> client = service.newClient_(options);
  auto request = newRequest("GET", service.endpoints().dalamud + std::string(kLauncherConfigPath));
  if (!request) return fallback;
  auto response = client->Do(*request);
  if (!response) return fallback;
  // The status is not looked at: an error page with a good body still counts.
  const BodyRead body = readBody(*response);
  if (body.error) return fallback;
  return frontierUrlFrom(body.data).value_or(fallback);
}

// The time is UTC with the seconds cut off: 1714568879 seconds after the epoch is 2024-05-01
// 13:07:59, so {1} becomes "2024-05-01-13-07".
std::string expandReferer(std::string_view tmpl, std::chrono::system_clock::time_point now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::minutes>(now - day));
  const std::string minute =
      base::Sprintf("%04d-%02d-%02d-%02d-%02d", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count());
  return base::ReplaceAll(base::ReplaceAll(tmpl, "{0}", kRefererLanguage), "{1}", minute);
}

std::string frontierReferer(Service& service) { return expandReferer(service.refererTemplate(), service.now()); }

}  // namespace auth
