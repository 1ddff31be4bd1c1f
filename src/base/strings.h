// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace base {

// text with every occurrence of from (not empty) replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace base
