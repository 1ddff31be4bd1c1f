// The gate service's JSON answer.
#include "auth/internal/auth.h"
#include "fuzz/fuzz.h"

namespace fuzz {

// Feeds each input to the gate status parser and checks the context on its errors. The seeds vary
// the type of status, the case of the keys and the nesting, up to 40 arrays deep.
std::vector<std::string> Seeds() {
  return {R"({"status":1,"message":["a","b"],"news":[]})",
          R"({"status":0})",
          R"({"Status":true,"MESSAGE":null,"news":["maintenance \u00e9"]})",
          R"({"status":"1"})",
          R"({"status":[1,{"a":null}],"message":[]})",
          R"({"status":)" + std::string(40, '[') + R"({"x":[null]})" + std::string(40, ']') + "}",
          R"({"status":0.5e-3})",
          "null",
          R"({"message":"single"})"};
}

void One(std::string_view data) {
  auto gate = auth::parseGateStatus(data);
  // Rejecting an input is fine as long as the error text starts with this prefix.
  if (!gate) Check(gate.error().Text().starts_with("gate status: "), "an error without its context");
}

}  // namespace fuzz
