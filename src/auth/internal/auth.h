// Inside the game service client: the steps of the login, the gate check and
// the session registration, for the package itself and for the tests and
// fuzz targets that drive them one by one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "base/error.h"

namespace auth {

// The _STORED_ token of a login top page.
base::Result<std::string> getStored(Service& service, const std::string& address);

// The login form: keys in ascending byte order, values form-encoded.
std::string encodeForm(std::vector<std::pair<std::string, std::string>> fields);

// The account service's answer to the login form: the launch parameters, a
// refusal ("login rejected: ...") or neither.
base::Result<Result> parseLoginAnswer(std::string_view body);

base::Result<GateStatus> parseGateStatus(std::string_view body);

std::string buildVersionReport(std::string_view gameFolder, int64_t maxExpansion);
std::string bootVersionHash(std::string_view gameFolder);
// One path segment, percent-encoded so that it stays one segment.
std::string escapePathSegment(std::string_view segment);

}  // namespace auth
