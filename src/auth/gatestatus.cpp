#include <vector>

#include "auth/auth.h"
#include "auth/internal/auth.h"
#include "base/format.h"
#include "base/json_read.h"

namespace auth {
namespace {

constexpr std::string_view kGatePath = "/worldStatus/gate_status.json?lang=";
constexpr size_t kGateBodyCap = 1 << 20;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// How much of an unrecognised status value the error shows: a value from
// outside can be as large as the body and nested as deep.
constexpr char kShownValue[] = "%.200s";      // at most 200 characters
constexpr size_t kShownValueBytes = 200 * 4;  // of up to 4 bytes each

std::string plainScalar(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::string: return v.get<std::string>();
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    default: return base::Sprintf("%v", v.get<double>());
  }
}

// The plain form of a decoded JSON value as the service's own tooling
// prints it: texts bare, null as "<nil>", lists "[a b]", objects "map[k:v]".
// Walked with a stack of its own, not by recursion: the nesting depth is the
// sender's choice, the thread's stack is not.
std::string plainValue(const nlohmann::json& root) {
  struct Open {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
  };
  std::string out;
  std::vector<Open> open;
  auto print = [&](const nlohmann::json& v) {
    if (!v.is_array() && !v.is_object()) {
      out += plainScalar(v);
      return;
    }
    out += v.is_object() ? "map[" : "[";
    open.push_back({&v, v.cbegin()});
  };
  print(root);
  while (!open.empty() && out.size() <= kShownValueBytes) {
    Open& top = open.back();
    if (top.next == top.value->cend()) {
      out += ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.value->cbegin()) out += ' ';
    const auto item = top.next++;
    if (top.value->is_object()) {
      out += item.key();
      out += ':';
    }
    print(*item);  // may grow open: top is not used after this
  }
  std::string shown = base::Sprintf(kShownValue, out);
  if (open.empty() && shown.size() == out.size()) return shown;
  return shown + "...";
}

}  // namespace

base::Result<GateStatus> parseGateStatus(std::string_view body) {
  auto doc = base::ParseJson(body);
  if (!doc) return base::Fail(base::Errorf("gate status: %w", doc.error()));
  if (auto ok = base::RequireObject(*doc); !ok) return base::Fail(base::Errorf("gate status: %w", ok.error()));
  auto message = base::ReadStringList(*doc, "message");
  if (!message) return base::Fail(base::Errorf("gate status: %w", message.error()));
  auto news = base::ReadStringList(*doc, "news");
  if (!news) return base::Fail(base::Errorf("gate status: %w", news.error()));

  GateStatus gate;
  gate.Message = joinLines(*message);
  gate.News = joinLines(*news);
  const nlohmann::json* status = base::FindMember(*doc, "status");
  if (status != nullptr && status->is_number()) {
    gate.Up = status->get<double>() != 0;
  } else if (status != nullptr && status->is_boolean()) {
    gate.Up = status->get<bool>();
  } else {
    const std::string shown = status == nullptr ? "<nil>" : plainValue(*status);
    return base::Fail(base::Errorf("gate status: unrecognized status value %v", shown));
  }
  return gate;
}

base::Result<GateStatus> CheckGate(Service& service, std::string_view lang) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(service.now().time_since_epoch()).count();
  // lang goes in as given: it is one of the fixed gate language codes.
  auto request = newRequest("GET", base::Sprintf("%s%s%s&_=%d", service.endpoints().gate, kGatePath, lang, ms));
  if (!request) return base::Fail(request.error());
  setCommonHeaders(*request, frontierReferer(service));
  auto response = service.client().Do(*request);
  if (!response) return base::Fail(base::Errorf("gate status: %w", response.error()));
  const std::string body = readBody(*response, kGateBodyCap).data;
  if (response->status != 200) return base::Fail(base::Errorf("gate status: HTTP %d", response->status));
  return parseGateStatus(body);
}

base::Result<GateStatus> CheckGate(std::string_view lang) { return CheckGate(DefaultService(), lang); }

}  // namespace auth
