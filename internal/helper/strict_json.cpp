/*
 * Binds named members to the caller's optional variables and decodes a JSON object into them under
 * one fixed set of strict rules.
 */
#include "internal/helper/strict_json.h"

namespace brivanta::helper {
namespace {

namespace pj = platform::json;

const pj::Options kStrictRules{
    .fold = pj::Fold::kASCII,
    .unknown = pj::Unknown::kRefuse,
    .report = pj::Report::kFirstMember,
    .null_document = false,
    .mismatch = "json: {key} is not {type}",
    .not_object = "json: not an object",
    .unknown_field = "json: unknown field {qkey}",
};

}  // namespace

platform::Result<void> decodeStrict(const nlohmann::json& j, std::initializer_list<strictField> fields) {
  return pj::Decode(j, pj::Bindings(fields), kStrictRules);
}

// The last text fills {type} in the mismatch message above, so it needs its article: "an integer"
// completes "json: seconds is not an integer".
strictField intField(std::string_view name, std::optional<std::int64_t>& out) { return {name, &out, "an integer"}; }

strictField stringField(std::string_view name, std::optional<std::string>& out) { return {name, &out, "a string"}; }

strictField boolField(std::string_view name, std::optional<bool>& out) { return {name, &out, "a boolean"}; }

}  // namespace brivanta::helper
