// Pieces shared by the requests of the game service client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace auth {

// Sets the seven headers with which the account and gate requests present
// themselves as the game's own launcher, replacing earlier values.
void setCommonHeaders(net::Request& request, std::string_view referer);
// "SQEXAuthor/2.0.0(Windows 6.2; ja-jp; <ComputerID>)", computed anew.
std::string UserAgent();
// Ten hex characters from the host name, USER, "windows" and the processor
// count at start-up; computed anew on every call.
std::string ComputerID();
// The identifier for given inputs (an empty user stands for "ffxiv").
std::string computerIdFrom(std::string_view hostName, std::string_view user, int processors);

// A request for url; refuses an address holding control characters, which
// no HTTP client can send as given.
base::Result<net::Request> newRequest(std::string_view method, std::string url, std::string body = {});

struct BodyRead {
  std::string data;
  std::optional<base::Error> error;  // the read error that ended the body early
};
// Reads the body up to cap bytes (all of it without one); a read error
// keeps what came before it.
BodyRead readBody(net::Response& response, std::optional<size_t> cap = std::nullopt);

// The host[:port] of an origin "scheme://host[:port]".
std::string_view originHost(std::string_view origin);

}  // namespace auth
