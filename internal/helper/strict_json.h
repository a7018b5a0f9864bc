#pragma once
// Strict decoding of small JSON objects that come from outside (request
// bodies, requests written by a home controller): every member must be one
// the caller knows (matched without regard to ASCII letter case), and each
// has the type the caller asks for. null counts as an absent member.
//
// Thread-safety: the functions keep no state.
// Lifetime: a field points at the caller's variable, which must outlive the
// decode.
// Errors: "json: unknown field \"x\"", "json: x is not an integer", and the
// like; "json: not an object" for another kind of value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json_record.h"

namespace brivanta::helper {

using strictField = platform::json::Binding;

[[nodiscard]] platform::Result<void> decodeStrict(const nlohmann::json& j, std::initializer_list<strictField> fields);

// Fields that store the value into out.
[[nodiscard]] strictField intField(std::string_view name, std::optional<std::int64_t>& out);
[[nodiscard]] strictField stringField(std::string_view name, std::optional<std::string>& out);
[[nodiscard]] strictField boolField(std::string_view name, std::optional<bool>& out);

}  // namespace brivanta::helper
