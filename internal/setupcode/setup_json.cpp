/*
 * Writes a setup as one line of JSON and reads it back. FromJSON parses the text, accepts only an
 * object or null, and fills a zeroed Setup member by member, stopping at the first value of the
 * wrong type or size. Size here means what the C++ field can hold; whether the values make a
 * usable setup is left to Setup::Valid.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/setupcode/setup.h"
#include "platform/json.h"

namespace brivanta::setupcode {
namespace {

using platform::json::Json;

// Null would be called a number here, so the callers deal with null first.
const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

std::string NumberText(const Json& v) {
  // Unsigned is tested first because is_number_integer is true for unsigned values too, and one
  // above the int64 maximum would print as negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return platform::json::FormatFloat(v.get<double>());
}

// Reads an unsigned member the way a strict decoder does: only a whole number
// that fits; null or a missing key leave the zero value.
template <typename T>
platform::Result<void> ReadUnsigned(const Json& obj, const char* key, const char* type, T& out) {
  const Json* v = platform::json::Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number()) {
    return platform::Fail(platform::Errorf("json: cannot unmarshal {} into {} of type {}", KindName(*v), key, type));
  }
  // -1 and 1.5 are not held as unsigned and fail the first test, so the 64-bit read here only sees
  // unsigned values. The limit comes from T: 65535 fits a uint16 field, 65536 doesn't.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(
        platform::Errorf("json: cannot unmarshal number {} into {} of type {}", NumberText(*v), key, type));
  }
  out = static_cast<T>(v->get<std::uint64_t>());
  return {};
}

}  // namespace

std::string ToJSON(const Setup& s) {
  // Doubled braces are fmt's escape for a literal one. The ID is left to AppendQuoted, since it
  // can hold characters that need escaping.
  std::string out = fmt::format(R"({{"passcode":{},"discriminator":{},"uniqueID":)", s.Passcode, s.Discriminator);
  platform::json::AppendQuoted(out, s.UniqueID);
  out += '}';
  return out;
}

platform::Result<Setup> FromJSON(std::string_view text) {
  auto doc = platform::json::Parse(text);
  if (!doc) return platform::Fail(doc.error());
  Setup s;
  if (doc->is_null()) return s;
  if (!doc->is_object()) {
    return platform::Fail(platform::Errorf("json: cannot unmarshal {} into a setup", KindName(*doc)));
  }
  if (auto r = ReadUnsigned(*doc, "passcode", "uint32", s.Passcode); !r) return platform::Fail(r.error());
  if (auto r = ReadUnsigned(*doc, "discriminator", "uint16", s.Discriminator); !r) return platform::Fail(r.error());
  if (const Json* id = platform::json::Find(*doc, "uniqueID"); id != nullptr && !id->is_null()) {
    if (!id->is_string()) {
      return platform::Fail(platform::Errorf("json: cannot unmarshal {} into uniqueID of type string", KindName(*id)));
    }
    s.UniqueID = id->get<std::string>();
  }
  return s;
}

}  // namespace brivanta::setupcode
