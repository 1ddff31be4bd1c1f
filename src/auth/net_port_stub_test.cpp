// The plain parts of the HTTP port for builds without its adapters: the
// header list and ReadAll. No client exists; the tests bring their own.
#include <algorithm>

#include "net/http.h"

namespace net {
namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void Headers::Set(std::string_view name, std::string_view value) {
  std::erase_if(list_, [&](const auto& h) { return sameName(h.first, name); });
  Add(name, value);
}
void Headers::Add(std::string_view name, std::string_view value) { list_.emplace_back(name, value); }
std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& h : list_) {
    if (sameName(h.first, name)) return h.second;
  }
  return std::nullopt;
}
base::Result<std::string> Response::ReadAll(std::optional<size_t>) { return base::Fail("no adapter"); }
std::unique_ptr<Client> NewClient(ClientOptions) { return nullptr; }

}  // namespace net
