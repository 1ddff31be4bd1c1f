/*
 * Parses JSON text and pulls typed members out of the result, reporting failures as error values
 * whose text starts with "json: ". Text goes through ToValidUtf8 before the library sees it, and
 * library exceptions are caught in the two parsing functions. The typed readers look their member
 * up through FindMember and check its kind before converting, so the library is not asked for a
 * type the value does not hold. No state is kept between calls.
 */
#include "base/json_read.h"

#include <limits>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"

namespace base {
namespace {

Error wrongKind(std::string_view key, std::string_view want, const nlohmann::json& got) {
  return Errorf("json: member %q: want %s, got %s", key, want, JsonKind(got));
}

}  // namespace

std::string_view JsonKind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "list";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    // Covers the library's binary kind and also its discarded marker.
    default: return "binary";
  }
}

Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(ToValidUtf8(text));
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      // Without a closing "] " the text is kept whole. The view points into e, so it has to be
      // formatted before this handler ends.
      if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return Fail(Errorf("json: %s", what));
  }
}

// The pointer leads into obj and is good only while obj lives and is not modified.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // The library's default object is sorted by key, so among names differing only in case the
  // lowest in byte order wins: asked for "sTatus", this finds "STATUS" before "Status".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

Status RequireObject(const nlohmann::json& value) {
  if (value.is_object() || value.is_null()) return {};
  return Fail(Errorf("json: want object, got %s", JsonKind(value)));
}

Result<std::string> ReadString(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = FindMember(obj, key);
  if (m == nullptr || m->is_null()) return std::string();
  if (!m->is_string()) return Fail(wrongKind(key, "string", *m));
  return m->get<std::string>();
}

Result<bool> ReadBool(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = FindMember(obj, key);
  if (m == nullptr || m->is_null()) return false;
  if (!m->is_boolean()) return Fail(wrongKind(key, "bool", *m));
  return m->get<bool>();
}

Result<std::vector<std::string>> ReadStringList(const nlohmann::json& obj, std::string_view key) {
  std::vector<std::string> out;
  const nlohmann::json* m = FindMember(obj, key);
  if (m == nullptr || m->is_null()) return out;
  if (!m->is_array()) return Fail(wrongKind(key, "list of strings", *m));
  for (const auto& item : *m) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      // One bad item drops what was gathered before it: ["a",2] gives an error, not a list of one.
      return Fail(Errorf("json: member %q: want list of strings, got an item of kind %s", key, JsonKind(item)));
    }
  }
  return out;
}

Result<nlohmann::json> DecodeFirstJson(std::string_view text) {
  try {
    const std::string valid = ToValidUtf8(text);
    // The builder fills value through a reference and the iterators point into valid, so both must
    // outlive the parse. With exceptions allowed a syntax error throws, which is why the returned
    // flag can be dropped.
    nlohmann::json value;
    // Not strict: parsing stops after the first value. Parsing from a stream
    // would do the same but brings the whole stream and locale machinery into
    // the program.
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value, /*allow_exceptions=*/true);
    (void)nlohmann::json::sax_parse(valid.begin(), valid.end(), &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/false);
    return value;
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return Fail(Errorf("json: %s", what));
  }
}

Result<int64_t> ReadInt64(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = FindMember(obj, key);
  if (m == nullptr || m->is_null()) return 0;
  // is_number_integer is true for unsigned numbers too, so they are kept out here and
  // range-checked below. The parser stores -7 as signed but 7 as unsigned, so plain non-negative
  // input takes the second branch.
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<int64_t>();
  if (m->is_number_unsigned() && m->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(m->get<uint64_t>());
  }
  // Numbers can end here too: 1.0 is a float and 9223372036854775808 is one above the signed
  // maximum, and both read "want integer, got number".
  return Fail(Errorf("json: member %q: want integer, got %s", key, JsonKind(*m)));
}

}  // namespace base
