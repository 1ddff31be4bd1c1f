// Reading JSON objects into records, one rule for every record: a member
// matches its field's key without regard to letter case (an exact match
// preferred), members without a field are ignored, a missing member or null
// leaves the field empty, and a member of the wrong kind is a decoding error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base {

// One JSON value making up the whole text. Invalid UTF-8 inside texts
// becomes U+FFFD rather than failing. Never throws.
Result<nlohmann::json> ParseJson(std::string_view text);
// The first JSON value of text; what follows it is ignored.
Result<nlohmann::json> DecodeFirstJson(std::string_view text);

// The member named key: the exact match, else the first whose name equals
// key in ASCII letter case folding. nullptr when there is none or obj is not
// an object.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view key);

// A record must be an object; null stands for an object without members.
Status RequireObject(const nlohmann::json& value);

// Typed members; missing or null gives the empty value.
Result<std::string> ReadString(const nlohmann::json& obj, std::string_view key);
Result<bool> ReadBool(const nlohmann::json& obj, std::string_view key);
// A whole number that fits in 64 signed bits.
Result<int64_t> ReadInt64(const nlohmann::json& obj, std::string_view key);
// A list of texts; a null item reads as an empty text.
Result<std::vector<std::string>> ReadStringList(const nlohmann::json& obj, std::string_view key);

// "string", "number", "bool", "list", "object" or "null", for messages.
std::string_view JsonKind(const nlohmann::json& value);

}  // namespace base
