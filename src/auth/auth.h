// The game service client: account login, gate status and session
// registration, speaking as the game's own launcher does. It never logs and
// never retries; the login workflow above it does both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/request.h"
#include "auth/service.h"
#include "base/error.h"
#include "sqex/patchlist.h"

namespace auth {

// The account login's result.
struct Result {
  std::string SessionId;
  int64_t Region = 0;  // 1 or 2
  bool TermsAccepted = false;
  bool Playable = false;
  int64_t MaxExpansion = 0;
};

// The account service's own refusal of the login: the error's text is
// "login rejected: " and the service's message, and it wraps an error whose
// text is the message alone (RejectionMessage), which wraps ErrRejected.
extern const base::Error ErrRejected;
// The refusal error for the service's message.
base::Error Rejection(std::string_view message);
// The service's own words when err is (or wraps) a refusal.
std::optional<std::string> RejectionMessage(const base::Error& err);

base::Result<auth::Result> Login(Service& service, std::string_view user, std::string_view password,
                                 std::string_view otp, int64_t region);
base::Result<auth::Result> Login(std::string_view user, std::string_view password, std::string_view otp,
                                 int64_t region);

struct GateStatus {
  bool Up = false;
  std::string Message;  // lines joined with "\n"
  std::string News;
};

base::Result<GateStatus> CheckGate(Service& service, std::string_view lang);
base::Result<GateStatus> CheckGate(std::string_view lang);

struct Registration {
  std::string uniqueId;
  std::vector<sqex::PatchEntry> patches;
};

base::Result<Registration> RegisterSession(Service& service, std::string_view sessionId, std::string_view gameFolder,
                                           int64_t maxExpansion);
base::Result<Registration> RegisterSession(std::string_view sessionId, std::string_view gameFolder,
                                           int64_t maxExpansion);
// A version file's text without its trailing line breaks; empty when the
// file cannot be read.
std::string readTrimmed(std::string_view path);
// The base game's version: what stands for a version file that is missing
// or empty.
inline constexpr std::string_view kBaseVersion = "2012.01.01.0000.0000";

}  // namespace auth
