// Small text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// text with every occurrence of from (not empty) replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// A decimal integer: an optional sign, then digits, nothing else (no blanks);
// nullopt when the text is not one or does not fit in 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view s);

}  // namespace base
