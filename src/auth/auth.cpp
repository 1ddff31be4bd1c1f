/*
 * Logs an account in: fetches the login page for its token, posts the credentials with it, and
 * reads the outcome from the page that comes back. Login runs the steps in that order, since the
 * form needs what getStored returns. The answer becomes a Result, a refusal in the service's own
 * words, or an error for a page that fits neither. Addresses and HTTP client come from the Service
 * passed in; nothing is kept here between calls.
 */
#include "auth/auth.h"
#include "auth/internal/auth.h"

#include <algorithm>

#include "auth/patterns.h"
#include "base/strings.h"
#include "base/format.h"
#include "sys/environment.h"
#include "sys/file.h"

namespace auth {

const base::Error ErrRejected("login rejected");

// Built from the inside out: for "Bad password" the outer text is "login rejected: Bad password",
// its cause reads "Bad password", and that one's cause is ErrRejected.
base::Error Rejection(std::string_view message) {
  return base::Error("login rejected: " + std::string(message), base::Error(std::string(message), ErrRejected));
}

std::optional<std::string> RejectionMessage(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Unwrap()) {
    const base::Error* cause = e->Unwrap();
    // Picks the link directly above the end of the chain. Looking for ErrRejected anywhere below
    // would stop one link too early, at the text that still has the prefix, because its cause
    // leads there too.
    if (cause != nullptr && cause->Unwrap() == nullptr && base::Is(*cause, ErrRejected)) return e->Text();
  }
  return std::nullopt;
}
namespace {

constexpr std::string_view kTopPageFormat =
    "/oauth/ffxivarr/login/top?lng=en&rgn=%d&isft=0&cssmode=1&isnew=1&launchver=3";
constexpr std::string_view kLoginPath = "/oauth/ffxivarr/login/login.send";
constexpr std::string_view kRestartText = "window.external.user(\"restartup\");";
// The highest index read is 13, so a list of 13 fields, ending at index 12, is too short.
constexpr size_t kMinLaunchFields = 14;

void debugDump(std::string_view body) {
  const std::string path = sys::Getenv("FFXIV_DEBUG_LOGIN");
  if (path.empty()) return;
  std::string copy(body);
  // Field 1 is the session id that parseLaunchParams reads; it is masked wherever it occurs in the
  // page, not just in the list. A page without launch parameters is written unchanged.
  if (const auto params = matchLaunchParams(body)) {
    const std::vector<std::string_view> fields = base::Split(*params, ',');
    if (fields.size() > 1) {
      const std::string masked = base::MaskIdentifier(fields[1]);
      if (masked != fields[1]) copy = base::ReplaceAll(body, fields[1], masked);
    }
  }
  // It holds a login answer: for its owner only. A failed write is not
  // reported.
  (void)sys::WritePrivateFile(path, copy);
}

// Fields count by position, and those not read here are ignored. "a,SID,b,1,c,2,d,e,f,0,g,h,i,4"
// gives session SID, terms accepted, region 2, not playable, expansion 4. For the two flags any
// text but "0" is a yes, even an empty one.
base::Result<auth::Result> parseLaunchParams(std::string_view params) {
  const std::vector<std::string_view> fields = base::Split(params, ',');
  if (fields.size() < kMinLaunchFields) {
    return base::Fail(base::Errorf("unrecognized login response (expected at least 14 fields, got %d)", fields.size()));
  }
  auth::Result r;
  r.SessionId = std::string(fields[1]);
  r.TermsAccepted = fields[3] != "0";
  const auto region = base::ParseDecimal(fields[5]);
  if (!region || (*region != 1 && *region != 2)) {
    return base::Fail(base::Errorf("unrecognized login response: bad region %q", fields[5]));
  }
  r.Region = *region;
  r.Playable = fields[9] != "0";
  const auto expansion = base::ParseDecimal(fields[13]);
  if (!expansion) return base::Fail(base::Errorf("unrecognized login response: bad expansion id %q", fields[13]));
  r.MaxExpansion = *expansion;
  return r;
}

}  // namespace

// Sorts its own copy by key, so callers may list fields in any order; fields sharing a key would
// come out in no fixed order. {b: "x y", a: "1"} becomes "a=1&b=x+y".
std::string encodeForm(std::vector<std::pair<std::string, std::string>> fields) {
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += base::PercentEncode(key, base::PercentSpace::kPlus);
    out += '=';
    out += base::PercentEncode(value, base::PercentSpace::kPlus);
  }
  return out;
}

// Launch parameters win over an error message on the same page. The last error does not wrap
// ErrRejected, so RejectionMessage finds nothing in it.
base::Result<auth::Result> parseLoginAnswer(std::string_view body) {
  if (const auto params = matchLaunchParams(body)) return parseLaunchParams(*params);
  if (const auto message = matchErrorMessage(body)) {
    return base::Fail(Rejection(*message));
  }
  return base::Fail("unrecognized login response");
}

base::Result<std::string> getStored(Service& service, const std::string& address) {
  auto request = newRequest("GET", address);
  if (!request) return base::Fail(request.error());
  setCommonHeaders(*request, frontierReferer(service));
  auto response = service.client().Do(*request);
  if (!response) return base::Fail(response.error());
  const std::string body = readBody(*response).data;
  // Checked before the token: such a page may carry a token as well.
  if (body.find(kRestartText) != std::string::npos) {
    return base::Fail("server demands a launcher restart (rare; try again)");
  }
  if (const auto token = matchStored(body)) return std::string(*token);
  return base::Fail("could not find _STORED_ token on login page");
}

base::Result<auth::Result> Login(Service& service, std::string_view user, std::string_view password,
                                 std::string_view otp, int64_t region) {
  const std::string& origin = service.endpoints().account;
  const std::string topPage = origin + base::Sprintf(kTopPageFormat, region);
  auto token = getStored(service, topPage);
  if (!token) return base::Fail(base::Errorf("fetching login page: %w", token.error()));

  const std::string form = encodeForm({{"_STORED_", *token},
                                       {"otppw", std::string(otp)},
                                       {"password", std::string(password)},
                                       {"sqexid", std::string(user)}});
  auto request = newRequest("POST", origin + std::string(kLoginPath), form);
  if (!request) return base::Fail(request.error());
  setCommonHeaders(*request, topPage);
  request->headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request->headers.Set("Host", originHost(origin));
  request->headers.Set("Cache-Control", "no-cache");

  auto response = service.client().Do(*request);
  if (!response) return base::Fail(base::Errorf("login request: %w", response.error()));
  // The status is not looked at: the page says what happened.
  const std::string body = readBody(*response).data;
  // Before parsing, so that a page the parser can't make sense of is dumped as well.
  debugDump(body);
  return parseLoginAnswer(body);
}

base::Result<auth::Result> Login(std::string_view user, std::string_view password, std::string_view otp,
                                 int64_t region) {
  return Login(DefaultService(), user, password, otp, region);
}

}  // namespace auth
