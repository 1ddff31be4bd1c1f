/*
 * Builds the requests of the game service client and reads their answers. ComputerID feeds the
 * host name, the user and the processor count to computerIdFrom; UserAgent embeds the result, and
 * setCommonHeaders sends it along with the other fixed headers. newRequest checks the address
 * before a request exists, and readBody collects what arrives. The processor count, read once at
 * start-up, is the only state kept between calls.
 */
#include "auth/request.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "sys/digest.h"
#include "sys/environment.h"

namespace auth {
namespace {

constexpr std::string_view kAccept =
    "image/gif, image/jpeg, image/pjpeg, application/x-ms-application, application/xaml+xml, "
    "application/x-ms-xbap, */*";
constexpr std::string_view kDefaultAcceptLanguage = "en-US,en;q=0.5";

// The identifier uses the processor count as it was at start-up.
const int kProcessorsAtStart = sys::ProcessorCount();

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string acceptLanguage() {
  const auto v = sys::LookupEnv("FFXIV_ACCEPT_LANGUAGE");
  // A line break in a header value would start a header of its own.
  if (!v || v->empty() || hasControl(*v)) return std::string(kDefaultAcceptLanguage);
  return *v;
}

}  // namespace

// Hashes the text as UTF-16 with the low byte first, and keeps four digest bytes behind a check
// byte. If those four add up to 300, then 300 % 256 = 44 and the check byte is 212, since 300 +
// 212 = 512. The outer % 256 turns 256 into 0 when the sum is already a multiple.
std::string computerIdFrom(std::string_view hostName, std::string_view user, int processors) {
  const std::string text =
      base::Sprintf("%s%s%s%d", hostName, user.empty() ? std::string_view("ffxiv") : user, "windows", processors);
  const std::u16string utf16 = base::Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (char16_t unit : utf16) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  const std::string digest = sys::Sha1(bytes);
  unsigned sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += static_cast<unsigned char>(digest[i]);
  // The check byte makes the five bytes add up to 0 modulo 256.
  const char check = static_cast<char>((256 - sum % 256) % 256);
  std::string five(1, check);
  five.append(digest, 0, 4);
  return base::HexLower(five);
}

std::string ComputerID() {
  return computerIdFrom(sys::HostName().value_or(""), sys::Getenv("USER"), kProcessorsAtStart);
}

std::string UserAgent() { return base::Sprintf("SQEXAuthor/2.0.0(Windows 6.2; ja-jp; %s)", ComputerID()); }

void setCommonHeaders(net::Request& request, std::string_view referer) {
  net::Headers& h = request.headers;
  h.Set("Accept", kAccept);
  h.Set("Referer", referer);
  // Set by us, so bodies arrive exactly as sent: nothing decodes them.
  h.Set("Accept-Encoding", "gzip, deflate");
  h.Set("Accept-Language", acceptLanguage());
  h.Set("User-Agent", UserAgent());
  h.Set("Connection", "Keep-Alive");
  h.Set("Cookie", "_rsid=\"\"");
}

base::Result<net::Request> newRequest(std::string_view method, std::string url, std::string body) {
  if (hasControl(url)) return base::Fail(base::Errorf("parse %q: invalid control character in URL", url));
  net::Request r;
  r.method = std::string(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// A response without a body gives empty data and no error.
BodyRead readBody(net::Response& response, std::optional<size_t> cap) {
  BodyRead out;
  if (!response.body) return out;
  if (auto st = response.ReadAllInto(out.data, cap); !st) out.error = st.error();
  return out;
}

std::string_view originHost(std::string_view origin) {
  const size_t scheme = origin.find("://");
  if (scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return origin.substr(0, origin.find('/'));
}

}  // namespace auth
